// Restarting the program on another archive, as File > Open Archive… does:
// the new run's arguments, and the exec that replaces this process with it.
// The process keeps its id, so whatever started it (a terminal, a desktop
// launcher) still waits for the same program.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "service/command_line.h"
#include "store/secret_bytes.h"

namespace threadmere {

// executable --archive <archive> --window-geometry X,Y,W,H [--search-index]
std::vector<std::string> restart_arguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& archive, const WindowGeometry& window,
                                           bool search_index);

// Replaces this process with arguments[0] (a path) and the rest as its
// arguments, keeping the environment and the standard streams. Every other
// descriptor is closed on exec: the new run inherits no listening socket,
// database or log handle. With standard_input, the new run's standard input
// is a pipe holding those bytes and a line feed, and nothing else (how a
// password reaches it). Returns only when exec failed, with its error.
std::error_code replace_process(const std::vector<std::string>& arguments,
                                const SecretBytes* standard_input = nullptr);

}  // namespace threadmere
