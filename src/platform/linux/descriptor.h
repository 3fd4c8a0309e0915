// Small POSIX helpers shared by the Linux file code.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace kinetta::platform {

inline Error os_failure(int code = errno) { return fail(os_error_text(code)); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the outcome, for writers that must know.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace kinetta::platform
