// Connects the platform defaults to the modules that need them, then runs
// the launcher.
#include <cstdio>
#include <cstdlib>

#include "service/app_log.h"
#include "service/launcher.h"
#include "shell/native_shell.h"
#include "shell/workspace.h"
#include "store/temporary_copies.h"

int main() {
  using namespace threadmere;
  install_interrupt_handlers();
  const std::unique_ptr<Workspace> workspace = make_platform_workspace();
  const ShellServices services{*workspace, [](std::string_view message) { log(message); }};
  const int status = run_launcher([&](const std::string& page_url, const std::string& native_url) {
    run_native_shell(services, page_url, native_url);
  });
  // The server thread still runs: leave without destroying what it uses,
  // but never leave a copy of the user's messages behind.
  remove_all_temporary_copies();
  std::fflush(nullptr);
  std::_Exit(status);
}
