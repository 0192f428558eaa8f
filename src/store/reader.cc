/*
 * Closes the connection, then removes the copy, holding back a close failure until both are done.
 */
#include "store/reader.h"

#include <exception>

namespace threadmere {

std::optional<std::filesystem::path> Reader::copy_directory() const {
  if (!copy_ || copy_->path().empty()) return std::nullopt;
  return copy_->path();
}

void Reader::close() {
  Connection connection = std::move(connection_);
  leave();
  std::exception_ptr close_failure;
  try {
    close_checked(connection);
  } catch (const DatabaseError&) {
    close_failure = std::current_exception();  // the copy goes first either way
  }
  // A throw here reaches the caller in place of the stored close failure.
  if (copy_) copy_->remove();
  if (close_failure) std::rethrow_exception(close_failure);
}

}  // namespace threadmere
