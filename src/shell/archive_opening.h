// How the program opens an archive the person named: at start-up from the
// command line, and from the window's File > Open Archive…, which starts the
// program again on it. An encrypted backup needs its password, which comes
// from --password-file (a file, or standard input), else the terminal (echo
// off), else a dialog when there is a display; without any of them it is
// refused with a line naming --password-file. The password travels in
// SecretBytes, is never written anywhere, and reaches a restarted program
// through a pipe on its standard input. "Unlocking the backup…" is said while
// the key is derived. Run on the main thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "service/command_line.h"
#include "shell/native_shell.h"
#include "shell/platform.h"
#include "store/opened_archive.h"

namespace threadmere {

inline constexpr const char* UNLOCKING = "Unlocking the backup\u2026";

// Where a password may be asked for when no file gives it.
struct PasswordAsking {
  bool terminal = false;  // a controlling terminal to ask on
  bool display = false;   // a display for the dialog
};

// What this process can ask on: its controlling terminal, and a display
// (loading the window facilities of platform).
PasswordAsking password_asking(Platform& platform);

// Locates and opens path. status receives "Unlocking the backup…" for an
// encrypted backup whose password came from a file or the terminal. Throws
// ArchiveRefused (a wrong password included: BackupPasswordRefused) and
// PasswordInputError.
std::shared_ptr<const OpenedArchive> open_named_archive(const std::filesystem::path& path,
                                                        const std::optional<std::filesystem::path>& password_file,
                                                        Platform& platform, const PasswordAsking& asking,
                                                        std::FILE* status);

// File > Open Archive…: refuses, as the command line would, what cannot be
// opened (an encrypted backup's password is asked for in a dialog until it
// opens the backup or the person cancels: then nothing happens); otherwise
// replaces this process with a new run on it, and returns only when that
// failed. The check reads the archive through a copy of its own, removed
// before the new run makes its own.
ArchiveNotOpened restart_on_archive(Platform& platform, const std::filesystem::path& chosen,
                                    const WindowGeometry& window, bool search_index);

}  // namespace threadmere
