#pragma once

#include "lib/invocation.hpp"

namespace velnora {

// The installer's command handler: the shell hands it every call of the page that
// is not a "plugin:" command.
//
// Seven names, matched exactly: validate_path and open_folder run at once and are
// answered before it returns; get_library, download_product, change_install_path,
// delete_installation and read_image_file (which may read and encode a large file,
// so it must not hold up the window's thread) are each spawned as one task on
// `invocation.runtime` (the shared run-time when null) and answered from it.
// Every call it handles is answered exactly once, also when its task stops or
// cannot be started: the call is then rejected with the failure's text. Nothing
// is thrown.
//
// Any other name is declined without an answer; the shell then rejects the call
// with its "not found" text.
HandlerResult invoke_handler(Invocation invocation);

}  // namespace velnora
