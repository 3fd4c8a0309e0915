// One running Kinetta per user, also without a session bus: an advisory lock
// on a file in the user's runtime folder says who runs, and a local socket
// beside it lets a later start tell the running instance to come forward.
// The lock dies with its process, so a crash never leaves the app locked out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/file_system.h"
#include "core/result.h"

namespace kinetta::platform {

inline constexpr const char* kInstanceLockFile = "instance.lock";
inline constexpr const char* kInstanceSocketFile = "instance.sock";

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Accepts "started again" messages on a thread of its own and calls
  // `on_started_again` there for each one; it answers whether this instance
  // takes the start over (an instance that is ending does not), and only
  // then is the message acknowledged.
  Status listen(std::function<bool()> on_started_again);

  // Stops answering (the socket goes away); the lock stays held until the
  // lock object is destroyed.
  void stop_listening();

 private:
  friend Result<std::unique_ptr<InstanceLock>> claim_instance(const Path& folder);
  InstanceLock(int lock_fd, Path folder) : lock_fd_(lock_fd), folder_(std::move(folder)) {}
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  Path folder_;
  std::function<bool()> on_started_again_;
  std::thread thread_;
};

// Creates `folder` (owner only) if needed and takes the lock in it. A null
// lock means another instance holds it.
Result<std::unique_ptr<InstanceLock>> claim_instance(const Path& folder);

// Tells the instance holding the lock in `folder` that the program was
// started again, and waits up to `patience` for it to acknowledge (it may
// still be starting and not yet listening). Fails when it does not take the
// start over.
Status notify_running_instance(const Path& folder, std::chrono::milliseconds patience);

}  // namespace kinetta::platform
