// How the program gets the password of an encrypted backup: from a file
// (--password-file FILE, its first line without the line end; "-" reads
// standard input), or by asking on the terminal with echo off. The bytes go
// straight from read(2) into SecretBytes: no stream buffer keeps a copy, and
// nothing is echoed, logged or written. Every failure is a
// PasswordInputError whose what() is one line, "threadmere: ...".
// ask_password changes the terminal and the handlers of SIGINT, SIGTERM,
// SIGHUP and SIGQUIT while it waits, and puts all of them back on every way
// out: a signal first restores the terminal, then reaches the handler that
// was there before. Call it from the main thread, one question at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/secret_bytes.h"

namespace threadmere {

// Longer than any backup password a phone lets one set.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

class PasswordInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first line of file ("-": standard input) without its "\n" or "\r\n".
// Throws PasswordInputError when it cannot be read, or the line is empty or
// longer than MAX_PASSWORD_BYTES.
SecretBytes read_password_file(const std::filesystem::path& file);

// "Password for the backup of <device name>: ", with the device's name made
// safe to print (control characters become "?").
std::string password_prompt(std::string_view device_name);

// Writes the prompt to terminal (a descriptor open on a terminal, read and
// write), reads one line with echo off and restores the terminal. Throws
// PasswordInputError when terminal is no terminal, the input ends, the line
// is empty or too long, or a signal interrupts; in that last case the signal
// is raised again once everything is restored, so it does what it did
// before (end the program, or set the program's own flag).
SecretBytes ask_password(int terminal, std::string_view device_name);

// ask_password on the process's controlling terminal (/dev/tty). Throws
// PasswordInputError when there is none.
SecretBytes ask_password_on_terminal(std::string_view device_name);

// Whether the process has a controlling terminal to ask on.
bool has_terminal();

}  // namespace threadmere
