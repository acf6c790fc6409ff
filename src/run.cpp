#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app_context/app_context.hpp"
#include "app_context/context_thread.hpp"
#include "installer_context/installer_context.hpp"
#include "installer_context/settings.hpp"
#include "lib/invoke_handler.hpp"
#include "platform/platform.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"

namespace velnora {
namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

#ifdef VELNORA_ALLOW_AUTOMATION
void throw_in_commands(shell::Builder& builder, std::string_view list) {
  std::set<std::string, std::less<>> names;
  for (auto name : std::views::split(list, ',')) names.emplace(name.begin(), name.end());
  const auto fail = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  builder.invoke_handler([names, fail](Invocation invocation) {
    if (names.contains(invocation.command)) fail();
    return invoke_handler(std::move(invocation));
  });
  std::vector<shell::Plugin> plugins = builder.plugins();
  for (shell::Plugin& plugin : plugins) {
    plugin.handle = [names, fail, prefix = "plugin:" + plugin.name + "|",
                     handle = std::move(plugin.handle)](shell::PluginCall call) {
      if (names.contains(prefix + call.command)) fail();
      handle(std::move(call));
    };
    builder.plugin(std::move(plugin));
  }
}
#endif

}  // namespace

void run() {
  // Many parts of many installations may be open at once; the usual soft limit of
  // 1,024 descriptors would fail large products. A failure leaves the limit as it was.
  (void)platform::raise_open_file_limit();
  // What an installation frees goes back to the system, so the process's peak stays near
  // what it holds at once.
  platform::return_large_blocks_at_once();

  shell::Builder builder;
  builder.plugin(shell::url_opener_plugin());
  builder.plugin(shell::folder_picker_plugin());
  builder.setup([] { return Status(); });

  auto settings = Settings::load_or_create();
  if (!settings) stop(settings.message());
  builder.manage(std::make_shared<InstallerContext>(std::move(*settings)));
  builder.invoke_handler(invoke_handler);
#ifdef VELNORA_ALLOW_AUTOMATION
  // The end-to-end test build: the commands its driver names at launch (plug-ins' included,
  // separated by ",") throw on the window's thread, as a failure to start a thread does.
  if (const char* names = std::getenv("VELNORA_TEST_THROWING_COMMANDS"))
    throw_in_commands(builder, names);
#endif

  app::AppContext context = app::build_on_context_thread(app::build_app_context);

  shell::RunOptions options;
#ifdef VELNORA_ALLOW_AUTOMATION
  options.allow_automation = true;  // the end-to-end test build only
  // The test build's folder picker answers the folder its driver named at launch.
  if (const char* folder = std::getenv("VELNORA_TEST_PICKED_FOLDER"))
    options.picked_folder = folder;
#endif
#ifdef VELNORA_DEMO_SERVER_CERT
  options.loopback_certificate_file = VELNORA_DEMO_SERVER_CERT;  // the demo build only
#endif
#ifdef VELNORA_QUIT_AFTER_FIRST_FRAME
  options.quit_after_first_frame = true;  // the start-up benchmark build only
#endif
#ifdef VELNORA_QUIT_AFTER_FIRST_ANSWER
  options.quit_after_first_answer = true;  // the start-up benchmark build only
#endif
  auto exit_code = shell::run(std::move(builder), std::move(context), options);
  if (!exit_code) stop("error while running the application: " + exit_code.message());
  if (*exit_code != 0) std::exit(*exit_code);
}

}  // namespace velnora
