// The application log: one plain-text line per event appended to
// ~/corvalune_app.log as "[YYYY-MM-DD HH:MM:SS] <message>" in local time.
// Lines name events, routes, operations and failure types only: never
// message text, addresses, names or a failure's description. Any thread may
// log; each line is one append, and a failure to write is ignored.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "contracts/environment.h"

namespace threadmere {

using Logger = std::function<void(std::string_view message)>;

// ~/corvalune_app.log of the environment's home.
std::filesystem::path default_log_file(const Environment& environment = Environment::process());

// Appends to default_log_file(); never throws.
void log(std::string_view message);
// Appends to the given file; never throws.
void append_log_line(const std::filesystem::path& file, std::string_view message);

// The short name of an error's dynamic type ("DatabaseError"), never its text.
std::string short_type_name(const std::exception& error);
// The same for whatever is being handled in a catch (...) block.
std::string current_exception_type_name();

}  // namespace threadmere
