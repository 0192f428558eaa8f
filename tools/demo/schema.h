// The schema of chat.db on macOS 15, as CREATE statements: the tables, and
// the indexes, which the writer creates after the bulk insert because that
// is several times faster than keeping them current row by row.
#pragma once

#include <span>
#include <string_view>

namespace threadmere::demo {

std::span<const std::string_view> schema_tables();
std::span<const std::string_view> schema_indexes();

}  // namespace threadmere::demo
