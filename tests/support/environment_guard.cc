// Fails any test that leaves the process environment other than it found it.
// A test program run by hand runs its tests one after another in one
// process, so a leaked HOME or TZ would change what every later test sees.
// Tests change the environment through ScopedEnvironment (messages_fixture.h),
// which puts it back. Linked whole into every test program: it registers
// itself, and nothing refers to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "media/picture_renditions.h"

extern char** environ;

namespace {

std::vector<std::string> environment_now() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The names whose entries differ; values stay out of the report.
std::string changed_names(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> differing;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::back_inserter(differing));
  std::vector<std::string> names;
  for (const std::string& entry : differing) names.push_back(name_of(entry));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = environment_now(); }

  // End events reach the listeners appended last first, so this failure is
  // recorded before the result is printed.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::vector<std::string> after = environment_now();
    if (after != before_) ADD_FAILURE() << "the test left the environment changed: " << changed_names(before_, after);
  }

 private:
  std::vector<std::string> before_;
};

const bool REGISTERED = [] {
  // libvips sets VIPSHOME once as it starts; it starts here, before any
  // test, as the program starts it before it serves.
  threadmere::start_picture_renditions();
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentGuard);
  return true;
}();

}  // namespace
