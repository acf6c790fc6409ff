#pragma once

// The application shell: one native window whose web view shows the page served from the
// embedded asset table, a bridge of named commands between the page and native code, events
// sent to the page, plug-ins, and one store of managed state.
//
// Everything here is free of GTK and WebKit; the one backend (webkit_backend.cpp) maps it
// onto GTK 3 and WebKitGTK 4.1. A WebView2 backend on Windows would map it as:
//   window                -> a Win32 window (CreateWindowExW) hosting ICoreWebView2Controller
//   app origin            -> http://velnora.localhost served by a WebResourceRequested filter
//                            answering from the asset table (SetVirtualHostNameToFolderMapping
//                            is not used: the files live in memory)
//   bridge script         -> AddScriptToExecuteOnDocumentCreated; the relay's private channel is
//                            chrome.webview.postMessage, whose WebMessageReceived event names
//                            the sender's Source, checked like the view's address here
//   answers and events    -> ExecuteScript on the UI thread (posted with PostMessageW)
//   navigation refusal    -> NavigationStarting with Cancel = TRUE; NewWindowRequested handled
//   folder picker         -> IFileOpenDialog with FOS_PICKFOLDERS
//   automation (tests)    -> the remote debugging port, test builds only

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app_context/app_context.hpp"
#include "common/result.hpp"
#include "json/json.hpp"
#include "lib/invocation.hpp"
#include "shell/state_store.hpp"

namespace velnora::shell {

// What a plug-in's commands may ask of the window they were called from. The backend
// implements it; every callback runs on the shell's main thread.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  // Shows the system's folder chooser over the window; answers the chosen path or nothing.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;
  // Shows a message box; `confirm` asks a yes/no question and answers the choice.
  virtual void show_message(std::string title, std::string message, bool confirm,
                            std::function<void(bool)> done) = 0;
};

// One call of a plug-in command, after the permission check let it through.
struct PluginCall {
  std::string command;  // the part after "|"
  json::Value arguments;
  std::shared_ptr<Responder> responder;
  WindowServices* window = nullptr;
};

// A plug-in: page commands under "plugin:NAME|command" and a script run in the app's page.
struct Plugin {
  std::string name;
  std::string page_script;
  std::function<void(PluginCall)> handle;
};

using SetupHook = std::function<Status()>;
using CommandHandler = std::function<HandlerResult(Invocation)>;

class Builder {
 public:
  // The default handler declines every command.
  Builder();

  // Keeps plug-ins in registration order; a later one replaces an earlier one of its name.
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  // Stores `value` as the one managed value of its type. A second value of the same type
  // stops the process: "state for type '{}' is already being managed".
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    // The command handler receives the installer's state with every call.
    if constexpr (std::is_same_v<T, InstallerContext>) installer_state_ = value;
    state_->manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const SetupHook& setup_hook() const { return setup_; }
  const CommandHandler& command_handler() const { return handler_; }
  const std::shared_ptr<StateStore>& state() const { return state_; }
  const std::shared_ptr<InstallerContext>& installer_state() const { return installer_state_; }

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::shared_ptr<StateStore> state_;
  std::shared_ptr<InstallerContext> installer_state_;
};

// Options of the backend that only tests set.
struct RunOptions {
  // Lets a WebDriver client drive the window. Test builds only: it opens an inspector port.
  bool allow_automation = false;
  // Says "first answer delivered" on standard output once the page has received its first
  // answer, and ends the event loop (start-up benchmark build only).
  bool quit_after_first_answer = false;
  // Says "first frame" on standard output once the page has drawn its first frame with
  // content (shell/first_frame.hpp), and ends the event loop (start-up benchmark build only).
  bool quit_after_first_frame = false;
  // The demo build: a PEM server certificate that the web view accepts for 127.0.0.1 (and
  // for no other host), the local maker service's. Empty: the system's trust only.
  std::string loopback_certificate_file;
  // The automation test build: every folder-picker request is answered with this folder at
  // once, as if the user had chosen it, since a test driver cannot reach the system chooser.
  std::optional<std::string> picked_folder;
};

// Creates the configured window and runs the event loop until the application exits;
// returns the loop's exit code, or the failure that kept the shell from running.
Result<int> run(Builder builder, app::AppContext context, RunOptions options = {});

}  // namespace velnora::shell
