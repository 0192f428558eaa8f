#include "service/block_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace threadmere {
namespace {

// Pieces of these sizes, each of its own letter, must come out as one plain
// string would hold them, across any number of blocks.
TEST(BlockTextTest, TakeGivesThePiecesInOrderWhateverTheBlocks) {
  const size_t block = TEXT_BLOCK_BYTES;
  const std::vector<std::vector<size_t>> cases = {
      {},
      {1, 2, 3},
      {block - 1, 1, 1},                   // the block fills exactly at the second piece
      {block, block, 7},                   // each piece fills a block of its own
      {3 * block + 5},                     // one piece larger than a block
      {block / 2, block / 2 + 1, block / 3, block, 10, block / 5},
  };
  for (const auto& sizes : cases) {
    BlockText text("[");
    std::string want = "[";
    for (size_t index = 0; index < sizes.size(); ++index) {
      const std::string piece(sizes[index], static_cast<char>('a' + index % 26));
      text.tail() += piece;
      want += piece;
      text.end_piece();
      ASSERT_EQ(text.size(), want.size());
    }
    text.tail() += "]";
    want += "]";
    BlockText unjoined = text;
    const std::vector<std::string> blocks = unjoined.take_blocks();
    ASSERT_FALSE(blocks.empty());
    std::string joined;
    for (size_t index = 0; index < blocks.size(); ++index) {
      if (index + 1 < blocks.size()) {
        EXPECT_GE(blocks[index].size(), block) << "only full blocks are set aside";
      }
      joined += blocks[index];
    }
    EXPECT_TRUE(joined == want) << sizes.size() << " pieces, unjoined";
    EXPECT_EQ(unjoined.size(), 0u);
    const std::string got = text.take();
    ASSERT_EQ(got.size(), want.size()) << sizes.size() << " pieces";
    EXPECT_TRUE(got == want) << sizes.size() << " pieces";
    EXPECT_EQ(text.size(), 0u);
    EXPECT_EQ(text.take(), "");
  }
}

}  // namespace
}  // namespace threadmere
