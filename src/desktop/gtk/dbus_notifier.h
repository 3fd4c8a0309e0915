// Desktop notifications through the freedesktop notification service, sent
// asynchronously over the session bus: a slow or hung notification daemon
// never holds up the window, the commands or the service lock.
#pragma once

#include <string>

#include "desktop/shell.h"

namespace kinetta::desktop {

class DBusNotifier final : public Notifier {
 public:
  void show(const std::string& title, const std::string& body, Failure on_failure) override;
};

}  // namespace kinetta::desktop
