#pragma once

namespace velnora {

// Assembles the shell (plug-ins, set-up hook, managed installer state, command handler),
// builds the application context on its own thread and runs the window until the
// application exits. Every start-up failure ends the process with exit code 101 and a
// message on standard error.
void run();

}  // namespace velnora
