// A UniqueFd is the one owner of a POSIX file descriptor: it closes the
// descriptor when it is dropped or reset, and nowhere else is one closed by
// hand. It can be moved, not copied; a moved-from or empty UniqueFd holds
// nothing (-1). Like any value, use one object from one thread at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace threadmere {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and takes fd. A failed close is not
  // reported: the descriptor is released either way, and retrying is wrong.
  void reset(int fd = -1) noexcept {
    if (const int held = std::exchange(fd_, fd); held >= 0 && held != fd) ::close(held);
  }

 private:
  int fd_ = -1;
};

// The two ends of a new pipe, both close-on-exec. Throws std::system_error.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

inline Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace threadmere
