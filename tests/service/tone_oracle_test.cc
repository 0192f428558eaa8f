// The Python VADER reading that the route oracles use for tone numbers
// (tests/support/vader_oracle.py) must reproduce the reference scores of the
// shared case file before its numbers can judge the service's.
#include <gtest/gtest.h>

#include <filesystem>

#include "service/oracle_driver.h"

namespace threadmere {
namespace {

namespace oracle = testing::oracle;

TEST(ToneOracleTest, ReproducesTheReferenceCases) {
  if (!oracle::python_available()) GTEST_SKIP() << "python3 (3.11 or later) with sqlite3 is not available";
  const std::filesystem::path cases = std::filesystem::path(THREADMERE_SHARED_DIR) / "vader" / "cases.tsv";
  if (!std::filesystem::exists(cases)) GTEST_SKIP() << "no reference case file at " << cases;
  const std::string script = std::string(THREADMERE_SOURCE_DIR) + "/tests/support/vader_oracle.py";
  const std::string command = "python3 -B " + oracle::quoted(script) + " " + oracle::quoted(cases.string()) + " || true";
  const std::optional<std::string> output = oracle::run(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "0 rows differ\n") << output->substr(0, 2000);
}

}  // namespace
}  // namespace threadmere
