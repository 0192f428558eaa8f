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

// The line a refusal prints, without the program's name, for an alert.
std::string without_program_name(std::string line) {
  constexpr std::string_view prefix = "threadmere: ";
  if (line.starts_with(prefix)) line.erase(0, prefix.size());
  return line;
}

// File > Open Archive…: refuses, as the command line would, what cannot be
// opened; otherwise starts the program again on it. The check reads the
// archive through a copy of its own, removed before the new run makes its own.
threadmere::ArchiveNotOpened restart_on_archive(threadmere::Platform& platform, const std::filesystem::path& chosen,
                                                const threadmere::WindowGeometry& window, bool search_index) {
  using namespace threadmere;
  constexpr const char* refused = "This archive cannot be opened.";
  try {
    open_archive(chosen);
  } catch (const ArchiveRefused& refusal) {
    return {refused, without_program_name(refusal.what())};
  } catch (const std::exception& error) {
    return {refused, chosen.string() + " could not be opened (" + error.what() + ")"};
  }
  const std::filesystem::path executable = platform.running_executable();
  if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) {
    return {"Threadmere cannot restart.", "Its program file is no longer where it was started from."};
  }
  log("Restarting on the chosen archive");
  // The new run makes its own copies; ours must not outlive this process image.
  remove_all_temporary_copies();
  std::fflush(nullptr);
  const std::error_code error = replace_process(restart_arguments(executable, chosen, window, search_index));
  return {"Threadmere cannot restart.", "Starting " + executable.string() + " failed (" + error.message() +
                                            "). Start it again to go on.",
          true};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace threadmere;
  CommandLine command;
  try {
    command = parse_command_line(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
  } catch (const CommandLineError& error) {
    std::fprintf(stderr, "threadmere: %s; see threadmere --help\n", error.what());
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
  // An archive that cannot be opened ends the program before anything starts.
  std::shared_ptr<const OpenedArchive> opened;
  if (command.archive) {
    try {
      opened = open_archive(*command.archive);
    } catch (const ArchiveRefused& refusal) {
      std::fprintf(stderr, "%s\n", refusal.what());
      end_process(2);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "threadmere: %s could not be opened (%s)\n", command.archive->c_str(), error.what());
      end_process(2);
    }
    if (interrupt_requested().load()) end_process(0);
  }
  // Both live until the process ends: the server thread and the relaunch
  // timer use them to the last, and the process ends without unwinding.
  const std::unique_ptr<Platform> platform = make_platform([] { end_process(0); });
  // A backup's own address book names its people; elsewhere the user's does.
  contacts::ContactsHelper contacts([&platform, &opened]() -> std::unique_ptr<contacts::ContactStore> {
    if (opened != nullptr && opened->address_book()) {
      return std::make_unique<contacts::AddressBookContactStore>(*opened->address_book());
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
