// What the program was asked to do on its command line: run on the live
// Messages database, run on an archive the person named (--archive PATH,
// --archive=PATH, or PATH alone, as a file manager passes it), or print the
// usage or the version (each alone on the line). --password-file FILE gives
// an encrypted backup's password (the file's first line; "-" is standard
// input), so it never stands on the command line itself. --window-geometry
// places the native window, as the window's File > Open Archive… does when
// it restarts the program. --search-index keeps every message's text in
// memory to answer searches at once. An option given twice is refused.
// Parsing only reads its arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace threadmere {

inline constexpr std::string_view USAGE =
    "usage: threadmere [--search-index] [--password-file FILE] [--archive PATH | PATH]\n"
    "       threadmere --help | --version\n"
    "\n"
    "Studies a Messages history on this computer, read-only, in a local window or\n"
    "browser page. Without PATH it reads ~/Library/Messages/chat.db.\n"
    "\n"
    "  --archive PATH  read another archive instead; PATH is one of\n"
    "                    a Messages database file (chat.db, or sms.db from a phone),\n"
    "                    a copied Messages folder holding chat.db,\n"
    "                    an iPhone or iPad backup folder (idevicebackup2 backup\n"
    "                    --full DIR), encrypted or not, or a folder of such\n"
    "                    backups, of which the newest is read.\n"
    "                  Nothing inside PATH is ever created or changed.\n"
    "  --password-file FILE\n"
    "                  the password of an encrypted backup: the first line of\n"
    "                  FILE, or of standard input when FILE is -. Without it the\n"
    "                  password is asked for on the terminal, or in a window.\n"
    "                  An encrypted backup is decrypted in memory only.\n"
    "  --search-index  answer searches over the whole archive at once, from a\n"
    "                  copy of every message's text kept in memory while the\n"
    "                  program runs (never on disk); read at the first search\n"
    "  --window-geometry X,Y,WIDTH,HEIGHT\n"
    "                  where the native window opens, in pixels\n"
    "  --help          show this text\n"
    "  --version       show the version\n";

class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A window's place on the screen; the ranges are those X11 allows.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
inline constexpr int MIN_WINDOW_POSITION = -32768;
inline constexpr int MAX_WINDOW_POSITION = 32767;
inline constexpr int MAX_WINDOW_SIZE = 32767;

struct CommandLine {
  enum class Action { run, help, version };
  Action action = Action::run;
  std::optional<std::filesystem::path> archive;
  std::optional<std::filesystem::path> password_file;
  std::optional<WindowGeometry> window_geometry;
  bool search_index = false;
};

// The arguments after the program name. Throws CommandLineError, whose text
// names the argument at fault.
CommandLine parse_command_line(std::span<const char* const> arguments);

// "X,Y,WIDTH,HEIGHT", the option's value for a geometry.
std::string window_geometry_text(const WindowGeometry& geometry);

// "threadmere <version>".
std::string_view version_text();

// text as it may be written to a terminal: each control character (a line
// feed in a folder's name, an escape sequence) written as \n, \r, \t or \xNN,
// and a backslash as \\, so a printed line is one line and changes nothing
// on the terminal.
std::string printable(std::string_view text);

}  // namespace threadmere
