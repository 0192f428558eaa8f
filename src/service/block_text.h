// Text of a large response, built in blocks. A std::string that grows to
// hundreds of megabytes holds its old and its new buffer at once each time it
// moves, so the peak is up to twice the text; here the pieces (rows) go into
// a block of a few megabytes, a full block is set aside, and take() joins the
// blocks into one string of exactly the text's size, freeing each block as
// soon as it is copied: the peak is the text and one block. take_blocks()
// hands the blocks over unjoined, for a body sent piece by piece without ever
// being one string. One owner.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace threadmere {

inline constexpr std::size_t TEXT_BLOCK_BYTES = 4 * 1024 * 1024;

class BlockText {
 public:
  explicit BlockText(std::string start = {});

  // Where the next piece is appended. Call end_piece() after each piece.
  std::string& tail() { return tail_; }
  // Sets the block aside once it is full; a piece never spans two blocks.
  void end_piece();
  std::size_t size() const;
  // The whole text; the object is empty afterwards.
  std::string take();
  // The whole text in its blocks, in order (at least one, the last maybe
  // short); the object is empty afterwards.
  std::vector<std::string> take_blocks();

 private:
  std::vector<std::string> blocks_;
  std::string tail_;
};

}  // namespace threadmere
