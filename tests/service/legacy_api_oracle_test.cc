// Compares every legacy route (database status, contacts, message rows,
// tone, statistics, word counts, the flat CSV, home-page counts and the
// contact timeline) with an independent Python reading of them
// (oracles/legacy_api.py), byte for byte, on an awkward fixture and on the
// demo archive, in more than one time zone.
#include <gtest/gtest.h>

#include "service/legacy_routes.h"
#include "service/oracle_driver.h"

namespace threadmere {
namespace {

using testing::ScopedHome;
using testing::TemporaryDirectory;
namespace oracle = testing::oracle;

void expect_routes_match(const std::filesystem::path& database, const char* zone, const std::string& mode) {
  oracle::expect_routes_match("legacy_api.py", database, zone, mode, [](HttpApp& app) { register_legacy_routes(app); });
}

TEST(LegacyApiOracleTest, AwkwardFixture) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  ScopedHome home;  // no address book; the log stays out of the real home
  TemporaryDirectory directory;
  const std::optional<std::filesystem::path> database = oracle::build_fixture(directory);
  ASSERT_TRUE(database);
  expect_routes_match(*database, "UTC", "");
  for (const char* zone : {"America/New_York", "Europe/Berlin"}) expect_routes_match(*database, zone, "brief");
}

TEST(LegacyApiOracleTest, MinimalSchema) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  ScopedHome home;  // no address book; the log stays out of the real home
  TemporaryDirectory directory;
  const std::optional<std::filesystem::path> database = oracle::build_fixture(directory, /*minimal=*/true);
  ASSERT_TRUE(database);
  expect_routes_match(*database, "Pacific/Chatham", "");
}

TEST(LegacyApiOracleTest, DemoArchive) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  const std::filesystem::path archive = testing::demo_archive();
  ScopedHome home;  // no address book; the log stays out of the real home
  expect_routes_match(archive, "America/Los_Angeles", "demo");
}

}  // namespace
}  // namespace threadmere
