// Makes the platform and hands it, and what is built on it, to the modules
// that need it, then runs the launcher.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "service/app_log.h"
#include "service/command_line.h"
#include "service/launcher.h"
#include "service/password_input.h"
#include "shell/archive_opening.h"
#include "shell/contacts/address_book_contact_store.h"
#include "shell/contacts/contact_lookup.h"
#include "shell/native_shell.h"
#include "shell/permissions/macos_permission_actions.h"
#include "shell/platform.h"
#include "shell/process_restart.h"
#include "store/archive.h"
#include "store/opened_archive.h"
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

int main(int argc, char** argv) {
  using namespace threadmere;
  CommandLine command;
  try {
    command = parse_command_line(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
  } catch (const CommandLineError& error) {
    std::fprintf(stderr, "threadmere: %s; see threadmere --help\n", printable(error.what()).c_str());
    return 2;
  }
  if (command.action == CommandLine::Action::help) {
    std::fputs(USAGE.data(), stdout);
    return 0;
  }
  if (command.action == CommandLine::Action::version) {
    std::printf("%.*s\n", static_cast<int>(version_text().size()), version_text().data());
    return 0;
  }
  install_interrupt_handlers();
  // Both live until the process ends: the server thread and the relaunch
  // timer use them to the last, and the process ends without unwinding.
  const std::unique_ptr<Platform> platform = make_platform([] { end_process(0); });
  // An archive that cannot be opened ends the program before anything starts.
  std::shared_ptr<const OpenedArchive> opened;
  if (command.archive) {
    try {
      const PasswordAsking asking =
          command.password_file ? PasswordAsking{} : password_asking(*platform);
      opened = open_named_archive(*command.archive, command.password_file, *platform, asking, stderr);
    } catch (const ArchiveRefused& refusal) {
      std::fprintf(stderr, "%s\n", printable(refusal.what()).c_str());
      end_process(2);
    } catch (const PasswordInputError& refusal) {
      std::fprintf(stderr, "%s\n", printable(refusal.what()).c_str());
      end_process(2);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "threadmere: %s could not be opened (%s)\n", printable(command.archive->string()).c_str(),
                   printable(error.what()).c_str());
      end_process(2);
    }
    if (interrupt_requested().load()) end_process(0);
  }
  // A backup's own address book names its people; elsewhere the user's does.
  contacts::ContactsHelper contacts([&platform, &opened]() -> std::unique_ptr<contacts::ContactStore> {
    if (opened != nullptr && opened->address_book()) {
      return std::make_unique<contacts::AddressBookContactStore>(*opened->address_book());
    }
    if (opened != nullptr && opened->address_book_image()) {
      return std::make_unique<contacts::AddressBookContactStore>(
          [image = opened->address_book_image()] { return image->open_reader(); });
    }
    return platform->open_contact_store();
  });
  const ContactNameLookup names = [&contacts](const std::vector<std::string>& addresses) {
    return contacts::lookup_contact_names(contacts, addresses);
  };
  const ContactGroupLookup groups = [&contacts](const std::vector<std::string>& addresses) {
    return contacts::lookup_contact_groups(contacts, addresses);
  };
  // An archive the person named was chosen by them: names are joined to it.
  const std::unique_ptr<const Archive> archive =
      opened != nullptr
          ? std::make_unique<const Archive>(opened, ContactNameSource::chosen(names, groups), *platform)
          : std::make_unique<const Archive>(default_db_path(*platform), ContactNameSource::system(names, groups),
                                            *platform);

  ServerCollaborators server{
      .contact_enricher = [&contacts](JsonValue entry) { return contacts::enhance_contact_with_info(contacts, entry); },
      .make_permission_actions = [&platform](Logger logger) -> std::unique_ptr<PermissionActionService> {
        return std::make_unique<MacOSPermissionActions>(*platform, PermissionActionOptions{.logger = std::move(logger)});
      },
      .search_index = command.search_index,
  };
  const Logger log_line = [](std::string_view message) { log(message); };
  WindowOptions window{
      .geometry = command.window_geometry,
      .open_archive = [&platform, &command](const std::filesystem::path& chosen, const WindowGeometry& at) {
        return restart_on_archive(*platform, chosen, at, command.search_index);
      },
  };
  if (opened != nullptr) window.title = std::string(APPLICATION_NAME) + " — " + opened->location().name();
  const int status = run_launcher(
      [&](const std::string& page_url, const std::string& native_url) {
        run_native_shell(*platform, log_line, page_url, native_url, window);
      },
      *archive, std::move(server));
  // The server thread still runs: leave without destroying what it uses.
  end_process(status);
}
