#include "service/block_text.h"

#include <utility>

namespace threadmere {

BlockText::BlockText(std::string start) : tail_(std::move(start)) {}

void BlockText::end_piece() {
  if (tail_.size() < TEXT_BLOCK_BYTES) return;
  blocks_.push_back(std::move(tail_));
  tail_ = std::string();
  // Room for the next block and the piece that crosses its end, so that it never moves.
  tail_.reserve(TEXT_BLOCK_BYTES + TEXT_BLOCK_BYTES / 4);
}

std::size_t BlockText::size() const {
  std::size_t size = tail_.size();
  for (const std::string& block : blocks_) size += block.size();
  return size;
}

std::string BlockText::take() {
  if (blocks_.empty()) return std::exchange(tail_, std::string());
  std::string text;
  text.reserve(size());
  for (std::string& block : blocks_) {
    text += block;
    std::string().swap(block);  // its memory goes back before the next copy
  }
  text += tail_;
  blocks_.clear();
  tail_ = std::string();
  return text;
}

std::vector<std::string> BlockText::take_blocks() {
  std::vector<std::string> blocks = std::exchange(blocks_, {});
  blocks.push_back(std::exchange(tail_, std::string()));
  return blocks;
}

}  // namespace threadmere
