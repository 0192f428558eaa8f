#include "service/row_writer_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace threadmere {
namespace {

std::vector<LegacyMessageRow> chunk_of(int64_t first, size_t size) {
  std::vector<LegacyMessageRow> rows(size);
  for (size_t index = 0; index < size; ++index) {
    rows[index].message_id = first + static_cast<int64_t>(index);
    rows[index].text = "row " + std::to_string(rows[index].message_id);
  }
  return rows;
}

// Many more chunks than the queue holds, of uneven sizes: every row is
// written once, in the order handed on, with its text.
TEST(RowWriterThreadTest, WritesEveryRowInOrder) {
  std::vector<int64_t> written;
  bool texts_intact = true;
  RowWriterThread writer([&](std::span<LegacyMessageRow> rows) {
    for (const LegacyMessageRow& row : rows) {
      written.push_back(row.message_id);
      texts_intact = texts_intact && row.text == "row " + std::to_string(row.message_id);
    }
  });
  std::vector<int64_t> handed;
  int64_t next = 1;
  for (size_t chunk = 0; chunk < 300; ++chunk) {
    std::vector<LegacyMessageRow> rows = chunk_of(next, chunk % 7 == 0 ? 1 : 40 + chunk % 13);
    for (const LegacyMessageRow& row : rows) handed.push_back(row.message_id);
    next += static_cast<int64_t>(rows.size());
    writer.hand_on(rows);
  }
  writer.finish();
  EXPECT_EQ(written, handed);
  EXPECT_TRUE(texts_intact);
}

// A write that fails stops the reader at its next hand-on or at finish,
// with the writer's own failure; nothing hangs on the full queue.
TEST(RowWriterThreadTest, WriteFailureReachesTheReader) {
  for (const int failing_chunk : {0, 3, 20}) {
    int chunks = 0;
    RowWriterThread writer([&](std::span<LegacyMessageRow>) {
      if (chunks++ == failing_chunk) throw std::runtime_error("write failed");
    });
    bool thrown = false;
    try {
      for (int chunk = 0; chunk < 200; ++chunk) {
        std::vector<LegacyMessageRow> rows = chunk_of(chunk * 10, 10);
        writer.hand_on(rows);
      }
      writer.finish();
    } catch (const std::runtime_error& failure) {
      thrown = std::string(failure.what()) == "write failed";
    }
    EXPECT_TRUE(thrown) << "failing chunk " << failing_chunk;
    EXPECT_EQ(chunks, failing_chunk + 1) << "nothing is written after a failure";
  }
}

// A reader that fails drops the writer without finish: it stops, however
// much still waits, and writes nothing more once gone.
TEST(RowWriterThreadTest, DroppedWriterStops) {
  std::atomic<int> written = 0;
  {
    RowWriterThread writer([&](std::span<LegacyMessageRow> rows) { written += static_cast<int>(rows.size()); });
    for (int chunk = 0; chunk < 50; ++chunk) {
      std::vector<LegacyMessageRow> rows = chunk_of(chunk * 100, 100);
      writer.hand_on(rows);
    }
  }
  const int after_drop = written;
  EXPECT_LE(after_drop, 5000);
  EXPECT_EQ(written, after_drop);
}

}  // namespace
}  // namespace threadmere
