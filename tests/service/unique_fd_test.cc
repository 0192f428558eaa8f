#include "service/unique_fd.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>

namespace threadmere {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnce) {
  Pipe pipe = make_pipe();
  const int read_end = pipe.read_end.get();
  const int write_end = pipe.write_end.get();
  EXPECT_TRUE(is_open(read_end));
  EXPECT_NE(::fcntl(read_end, F_GETFD) & FD_CLOEXEC, 0);

  // A move hands the descriptor over; the moved-from side closes nothing.
  UniqueFd moved = std::move(pipe.read_end);
  EXPECT_FALSE(pipe.read_end);
  EXPECT_EQ(moved.get(), read_end);
  pipe.read_end.reset();
  EXPECT_TRUE(is_open(read_end));

  // Assigning over an owner closes what it held.
  moved = std::move(pipe.write_end);
  EXPECT_FALSE(is_open(read_end));
  EXPECT_TRUE(is_open(write_end));

  // Released, it is the caller's again.
  const int released = moved.release();
  EXPECT_EQ(released, write_end);
  moved.reset();
  EXPECT_TRUE(is_open(write_end));
  UniqueFd(released).reset();
  EXPECT_FALSE(is_open(write_end));
}

}  // namespace
}  // namespace threadmere
