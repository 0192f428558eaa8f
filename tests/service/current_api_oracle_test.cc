// Compares every current API route (archive overview, Quick Take, the three
// panels, message pages followed cursor by cursor, the transcript CSV and
// their problem answers) with an independent Python reading of the same
// routes (oracles/current_api.py), byte for byte, on an awkward fixture and on
// the demo archive, in more than one time zone.
#include <gtest/gtest.h>

#include "service/oracle_driver.h"

namespace threadmere {
namespace {

using testing::ScopedHome;
using testing::TemporaryDirectory;
namespace oracle = testing::oracle;

void expect_routes_match(const std::filesystem::path& database, const char* zone, const std::string& mode) {
  oracle::expect_routes_match("current_api.py", database, zone, mode);
}

TEST(CurrentApiOracleTest, AwkwardFixture) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  ScopedHome home;  // no address book; the log stays out of the real home
  TemporaryDirectory directory;
  const std::optional<std::filesystem::path> database = oracle::build_fixture(directory);
  ASSERT_TRUE(database);
  expect_routes_match(*database, "UTC", "");
  for (const char* zone : {"America/New_York", "Europe/Berlin", "America/Havana", "America/Sao_Paulo"}) {
    expect_routes_match(*database, zone, "brief");
  }
}

TEST(CurrentApiOracleTest, MinimalSchema) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  ScopedHome home;  // no address book; the log stays out of the real home
  TemporaryDirectory directory;
  const std::optional<std::filesystem::path> database = oracle::build_fixture(directory, /*minimal=*/true);
  ASSERT_TRUE(database);
  expect_routes_match(*database, "Asia/Kathmandu", "");
}

TEST(CurrentApiOracleTest, DemoArchive) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  const std::filesystem::path archive = testing::demo_archive();
  ScopedHome home;  // no address book; the log stays out of the real home
  expect_routes_match(archive, "America/Los_Angeles", "demo");
  expect_routes_match(archive, "Asia/Kolkata", "demo brief");
}

}  // namespace
}  // namespace threadmere
