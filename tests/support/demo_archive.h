// The demo archive that the route oracles compare on: the file
// THREADMERE_TEST_ARCHIVE names when it is set (tools/test.sh sets it, and
// checks the suite leaves it untouched), else a 20,000-message archive
// (seed 11) that the first test to ask writes into the build tree with the
// project's generator. Tests only ever read it.
//
// Safe to call from test programs running side by side: each writes its own
// file and renames it into place, and every run writes the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace threadmere::testing {

// Throws std::runtime_error when the archive can be neither found nor made.
std::filesystem::path demo_archive();

// Runs the project's generator with these arguments (--output, --ios-backup,
// --vcard and the rest, see make_demo_archive --help), quietly. Throws
// std::runtime_error when it fails.
void run_demo_tool(const std::vector<std::string>& arguments);

}  // namespace threadmere::testing
