// Desktop notifications through the freedesktop notification service, sent
// asynchronously over the session bus: a slow or hung notification daemon
// never holds up the window, the commands or the service lock.
#pragma once

#include <functional>
#include <string>

namespace kinetta::desktop {

class Notifier {
 public:
  using Failure = std::function<void(const std::string& message)>;

  // Main thread. Returns at once; if the notification cannot be shown,
  // `on_failure` gets the reason later on the main thread.
  void show(const std::string& title, const std::string& body, Failure on_failure);
};

}  // namespace kinetta::desktop
