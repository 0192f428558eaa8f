// Connects the platform defaults to the modules that need them, then runs
// the launcher.
#include <cstdio>
#include <cstdlib>

#include "legacy/legacy_analytics.h"
#include "service/app_log.h"
#include "service/launcher.h"
#include "shell/contacts/contact_lookup.h"
#include "shell/desktop_platform.h"
#include "shell/native_shell.h"
#include "shell/permissions/macos_permission_actions.h"
#include "shell/permissions/permission_platform.h"
#include "shell/workspace.h"
#include "store/temporary_copies.h"

namespace {

// Ends the process without returning to the launcher, as quitting does, but
// never leaves a copy of the user's messages behind.
[[noreturn]] void end_process(int status) {
  threadmere::remove_all_temporary_copies();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main() {
  using namespace threadmere;
  install_interrupt_handlers();
  contacts::install_contacts_integration();
  install_contact_enricher([](JsonValue contact) { return contacts::enhance_contact_with_info(contact); });
  const std::unique_ptr<DesktopPlatform> platform = make_desktop_platform([] { end_process(0); });
  // The relaunch ends this instance through the event loop when one runs.
  install_application_terminator([&platform] { platform->terminate(); });
  const std::unique_ptr<Workspace> workspace = make_platform_workspace();
  const ShellServices services{*platform, *workspace, [](std::string_view message) { log(message); }};
  const int status = run_launcher(
      [&](const std::string& page_url, const std::string& native_url) {
        run_native_shell(services, page_url, native_url);
      },
      [](Logger logger) -> std::unique_ptr<PermissionActionService> {
        return make_platform_permission_actions(std::move(logger));
      });
  // The server thread still runs: leave without destroying what it uses.
  end_process(status);
}
