/*
 * Turns one call of the page into one command and sees that it gets an answer. The name is looked
 * up first; an unknown one goes back to the shell untouched. The two quick path commands run on
 * the caller's thread, while the other five travel with their whole invocation into a spawned
 * task. There a small wrapper reads the arguments, calls the command's body and passes the result
 * to the responder. The responder is shared between caller and task and keeps only the first
 * answer, so the fallback rejections can be sent without harming an earlier one.
 */
#include "lib/invoke_handler.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "common/contain.hpp"
#include "download/download_product.hpp"
#include "installer_context/installer_context.hpp"
#include "lib/arguments.hpp"
#include "lib/immediate_commands.hpp"
#include "lib/library_commands.hpp"
#include "platform/platform.hpp"
#include "runtime/task_runtime.hpp"

namespace velnora {
namespace {

// A new command needs its name in find_command and either a case in the task's switch or a place
// in the immediate branch of invoke_handler. none stands for a name that is not handled here.
enum class Command {
  get_library,
  download_product,
  change_install_path,
  delete_installation,
  read_image_file,
  open_folder,
  validate_path,
  none
};

// The match is exact, case included: "open_folder" has 11 characters and is compared with two
// names, while "open_folders" has 12, meets no case and gives none.
Command find_command(std::string_view name) {
  // Only names of 11 to 19 characters can match; the length picks the candidates.
  switch (name.size()) {
    case 11:
      if (name == "get_library") return Command::get_library;
      if (name == "open_folder") return Command::open_folder;
      break;
    case 13:
      if (name == "validate_path") return Command::validate_path;
      break;
    case 15:
      if (name == "read_image_file") return Command::read_image_file;
      break;
    case 16:
      if (name == "download_product") return Command::download_product;
      break;
    case 19:
      if (name == "change_install_path") return Command::change_install_path;
      if (name == "delete_installation") return Command::delete_installation;
      break;
  }
  return Command::none;
}

// Answers null, or rejects the call with the error's text.
void answer(Responder& responder, const Status& result) {
  if (result)
    responder.resolve(nullptr);
  else
    responder.reject(result.message());
}

// The pointer is borrowed from the invocation's shared handle, so it must not be used after the
// invocation is gone.
Result<InstallerContext*> read_state(const Invocation& invocation) {
  if (!invocation.state)
    return make_error(
        argument_error(invocation.command, "state", "the installer context is not managed"));
  return invocation.state.get();
}

Result<EventSink*> read_app(const Invocation& invocation) {
  if (!invocation.app)
    return make_error(
        argument_error(invocation.command, "app", "no application handle to send events with"));
  return invocation.app.get();
}

// The task wrappers: read the arguments in order (the first failure answers the
// call and nothing more is read), run the body, answer.

void get_library_task(const Invocation& invocation) {
  auto& responder = *invocation.responder;
  auto state = read_state(invocation);
  if (!state) return responder.reject(state.message());
  auto library = get_library(**state);
  if (!library) return responder.reject(library.message());
  responder.resolve(std::move(library).value());
}

void download_product_task(const Invocation& invocation, TaskRuntime& runtime) {
  auto& responder = *invocation.responder;
  auto app = read_app(invocation);
  if (!app) return responder.reject(app.message());
  auto state = read_state(invocation);
  if (!state) return responder.reject(state.message());
  auto params = read_record_argument<DownloadParams>(invocation, "params");
  if (!params) return responder.reject(params.message());
  // Checked before the download starts, so a refused folder name rejects the call with nothing
  // begun.
  if (Status checked = platform::check_file_name(params->installDir); !checked)
    return responder.reject(checked.message());
  // The shared handle: parts that run on after a failure keep sending events.
  answer(responder, download_product(invocation.app, **state, *params, runtime));
}

void change_install_path_task(const Invocation& invocation) {
  auto& responder = *invocation.responder;
  auto state = read_state(invocation);
  if (!state) return responder.reject(state.message());
  auto params = read_record_argument<ChangeInstallParams>(invocation, "params");
  if (!params) return responder.reject(params.message());
  answer(responder, change_install_path(**state, *params));
}

void delete_installation_task(const Invocation& invocation) {
  auto& responder = *invocation.responder;
  auto state = read_state(invocation);
  if (!state) return responder.reject(state.message());
  // The whole record must be read before anything is deleted: a malformed argument rejects the
  // call and leaves files and library alone.
  auto params = read_record_argument<DeleteParams>(invocation, "params");
  if (!params) return responder.reject(params.message());
  answer(responder, delete_installation(**state, *params));
}

void read_image_file_task(const Invocation& invocation) {
  auto& responder = *invocation.responder;
  auto path = read_text_argument(invocation, "path");
  if (!path) return responder.reject(path.message());
  auto encoded = read_image_file(*path);
  if (!encoded) return responder.reject(encoded.message());
  // Moved on: the Base64 text is held once.
  responder.resolve(std::move(encoded).value());
}

// Both commands take the same "path" argument, and a failed read rejects the call before either
// runs. Opening a folder answers null whether or not anything was shown.
void run_immediate(Command command, const Invocation& invocation) {
  auto& responder = *invocation.responder;
  auto path = read_text_argument(invocation, "path");
  if (!path) return responder.reject(path.message());
  if (command == Command::validate_path) return responder.resolve(validate_path(*path));
  open_folder(*path);
  responder.resolve(nullptr);
}

}  // namespace

HandlerResult invoke_handler(Invocation invocation) {
  Command command = find_command(invocation.command);
  if (command == Command::none || !invocation.responder) return HandlerResult::declined;
  // Held separately because the invocation is moved into the task below: stopped must still reach
  // the responder when spawning fails after that move.
  const std::shared_ptr<Responder> responder = invocation.responder;
  const auto stopped = [&](const std::string& why) {
    responder->reject("the command stopped abnormally: " + why);
  };

  if (command == Command::validate_path || command == Command::open_folder) {
    contain([&] { run_immediate(command, invocation); }, stopped);
    return HandlerResult::handled;
  }

  // Bound before the invocation is moved from. The task keeps only a reference, so the run-time
  // must outlive it.
  TaskRuntime& runtime = invocation.runtime ? *invocation.runtime : TaskRuntime::shared();
  // The handle is dropped at once: the task runs on and answers the call itself. Starting
  // it can fail (no thread to be had): the call is answered with that.
  contain(
      [&] {
        (void)runtime.spawn([command, &runtime, invocation = std::move(invocation)] {
          // A failure inside the task is caught here and becomes a rejection with its text; the
          // outer contain covers only the starting of the task.
          contain(
              [&] {
                switch (command) {
                  case Command::get_library:
                    get_library_task(invocation);
                    break;
                  case Command::download_product:
                    download_product_task(invocation, runtime);
                    break;
                  case Command::change_install_path:
                    change_install_path_task(invocation);
                    break;
                  case Command::delete_installation:
                    delete_installation_task(invocation);
                    break;
                  case Command::read_image_file:
                    read_image_file_task(invocation);
                    break;
                  // The immediate commands and none never get this far. A command added without a
                  // case would end here and be rejected by the check after the switch.
                  default:
                    break;
                }
              },
              [&](std::string why) { invocation.responder->reject(std::move(why)); });
          // A call is never left without an answer.
          if (!invocation.responder->answered())
            invocation.responder->reject("the command ended without an answer");
        });
      },
      stopped);
  return HandlerResult::handled;
}

}  // namespace velnora
