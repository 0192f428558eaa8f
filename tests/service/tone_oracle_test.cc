// The Python VADER reading that the route oracles use for tone numbers
// (tests/support/vader_oracle.py) must reproduce the reference scores of the
// case file in tests/data before its numbers can judge the service's.
#include <gtest/gtest.h>

#include <filesystem>

#include "service/oracle_driver.h"

namespace threadmere {
namespace {

namespace oracle = testing::oracle;

TEST(ToneOracleTest, ReproducesTheReferenceCases) {
  ASSERT_TRUE(oracle::python_available()) << oracle::PYTHON_NEEDED;
  const std::filesystem::path cases = std::filesystem::path(THREADMERE_TEST_DATA_DIR) / "vader" / "cases.tsv";
  ASSERT_TRUE(std::filesystem::exists(cases)) << cases;
  const std::string script = std::string(THREADMERE_SOURCE_DIR) + "/tests/support/vader_oracle.py";
  const std::string command = "python3 -B " + oracle::quoted(script) + " " + oracle::quoted(cases.string()) + " || true";
  const std::optional<std::string> output = oracle::run(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "0 rows differ\n") << output->substr(0, 2000);
}

}  // namespace
}  // namespace threadmere
