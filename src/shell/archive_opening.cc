/*
 * Opens an archive for this run, or checks a chosen one and replaces the process with a new run on
 * it. Both paths locate the archive first and ask for a password only if it is encrypted; they
 * share a dialog loop that repeats after a wrong password. At start-up a full open follows, while
 * a restart only checks an encrypted backup's password and passes it on. Temporary copies are
 * removed just before the process is replaced, so whatever can be refused is checked earlier.
 */
#include "shell/archive_opening.h"

#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

#include "service/app_log.h"
#include "service/password_input.h"
#include "shell/process_restart.h"
#include "store/encrypted_backup.h"
#include "store/temporary_copies.h"

namespace threadmere {
namespace {

ArchiveRefused no_way_to_ask(const ArchiveLocation& location) {
  return ArchiveRefused("threadmere: " + location.backup.value_or(location.named).string() +
                        " is an encrypted backup, and there is no terminal or display to ask its password on; "
                        "give it with --password-file FILE (- for standard input)");
}

std::string device_of(const ArchiveLocation& location) { return location.device_name.value_or(location.name()); }

// The line a refusal prints, without the program's name, for an alert.
std::string without_program_name(std::string line) {
  constexpr std::string_view prefix = "threadmere: ";
  if (line.starts_with(prefix)) line.erase(0, prefix.size());
  return line;
}

// Asks in the dialog until a password opens the backup (work tries it, under
// the spinner) or the person cancels: nullopt then.
template <typename Try>
auto ask_in_dialog(DesktopPlatform& desktop, const ArchiveLocation& location, Try&& work)
    -> std::optional<decltype(work(std::declval<SecretBytes>()))> {
  // The question outlives each attempt, so that after a refused password the next dialog can say
  // so.
  PasswordQuestion question{device_of(location), false};
  for (;;) {
    std::optional<SecretBytes> password = desktop.ask_password(question);
    if (!password) return std::nullopt;
    std::optional<decltype(work(std::declval<SecretBytes>()))> result;
    try {
      // The result comes back through the captured optional. A wrong password must leave this call
      // as BackupPasswordRefused to be asked again; any other exception ends the loop and reaches
      // the caller.
      desktop.run_with_progress(UNLOCKING, [&] { result.emplace(work(std::move(*password))); });
      return result;
    } catch (const BackupPasswordRefused&) {
      question.after_wrong = true;
    }
  }
}

}  // namespace

// Having no display is an ordinary answer here: PlatformUnavailable just leaves the flag false,
// and other exceptions pass through.
PasswordAsking password_asking(Platform& platform) {
  PasswordAsking asking;
  asking.terminal = has_terminal();
  try {
    platform.desktop().load_window_facilities();
    asking.display = true;
  } catch (const PlatformUnavailable&) {
  }
  return asking;
}

std::shared_ptr<const OpenedArchive> open_named_archive(const std::filesystem::path& path,
                                                        const std::optional<std::filesystem::path>& password_file,
                                                        Platform& platform, const PasswordAsking& asking,
                                                        std::FILE* status) {
  ArchiveLocation location = locate_archive(path);
  // A plain archive returns before any password source is looked at, so a given password file is
  // not read.
  if (!location.encrypted) return OpenedArchive::open(std::move(location));
  const auto unlock = [&](SecretBytes password) {
    // Said to a person who waits, not into what a script reads as the one line of a refusal.
    if (::isatty(::fileno(status)) != 0) {
      std::fprintf(status, "%s\n", UNLOCKING);
      std::fflush(status);
    }
    return std::shared_ptr<const OpenedArchive>(OpenedArchive::open(location, std::move(password)));
  };
  // The first source available wins: file, then terminal, then dialog. File and terminal get one
  // attempt, and a wrong password there is thrown to the caller; only the dialog asks again.
  if (password_file) return unlock(read_password_file(*password_file));
  if (asking.terminal) return unlock(ask_password_on_terminal(device_of(location)));
  if (!asking.display) throw no_way_to_ask(location);
  std::optional<std::shared_ptr<const OpenedArchive>> opened =
      ask_in_dialog(platform.desktop(), location, [&](SecretBytes password) {
        // The location is passed without being moved from, since another attempt may need it. The
        // waiting line is not printed here because the dialog loop shows its own progress.
        return std::shared_ptr<const OpenedArchive>(OpenedArchive::open(location, std::move(password)));
      });
  if (!opened) {
    throw ArchiveRefused("threadmere: no password was given for the encrypted backup " +
                         location.backup.value_or(location.named).string());
  }
  return *opened;
}

ArchiveNotOpened restart_on_archive(Platform& platform, const std::filesystem::path& chosen,
                                    const WindowGeometry& window, bool search_index) {
  constexpr const char* refused = "This archive cannot be opened.";
  std::optional<SecretBytes> password;
  try {
    ArchiveLocation location = locate_archive(chosen);
    if (location.encrypted) {
      // Read once, before the first question, so an unreadable backup is refused without asking
      // for a password and each attempt checks against the same object.
      const EncryptedBackup backup = EncryptedBackup::read(*location.backup);
      // Only the key bag is opened here; the new run decrypts.
      std::optional<SecretBytes> checked = ask_in_dialog(platform.desktop(), location, [&](SecretBytes given) {
        backup.check_password(given);
        // Handing the password back makes it the dialog loop's result, which is kept for the new
        // run.
        return given;
      });
      if (!checked) return {};  // cancelled: the archive that is open stays
      password = std::move(*checked);
    } else {
      // Opened only to find out whether it can be; the result is dropped at once and a refusal
      // lands in the handlers below.
      OpenedArchive::open(std::move(location));
    }
  } catch (const ArchiveRefused& refusal) {
    return {refused, without_program_name(refusal.what())};
  } catch (const std::exception& error) {
    return {refused, chosen.string() + " could not be opened (" + error.what() + ")"};
  }
  const std::filesystem::path executable = platform.running_executable();
  // Checked while this run still has its temporary copies, so it can return to the open archive if
  // the program file is gone.
  if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) {
    return {"Threadmere cannot restart.", "Its program file is no longer where it was started from."};
  }
  log("Restarting on the chosen archive");
  // The new run makes its own copies; ours must not outlive this process image.
  remove_all_temporary_copies();
  // Replacing the process image discards unwritten stdio buffers, so all output streams are
  // flushed first.
  std::fflush(nullptr);
  std::vector<std::string> arguments = restart_arguments(executable, chosen, window, search_index);
  // The arguments say only that the password comes on standard input; the password itself goes to
  // replace_process separately and never appears in the argument list.
  if (password) arguments.insert(arguments.end(), {"--password-file", "-"});
  const std::error_code error = replace_process(arguments, password ? &*password : nullptr);
  // Reached only when the replacement failed. The temporary copies are already gone by now, and
  // this is the only return that sets the last member to true.
  return {"Threadmere cannot restart.", "Starting " + executable.string() + " failed (" + error.message() +
                                            "). Start it again to go on.",
          true};
}

}  // namespace threadmere
