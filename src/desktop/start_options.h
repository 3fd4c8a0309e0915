// How the program was asked to start. Its one option, --hidden, is what the
// session's autostart entry passes: the program starts in the tray with its
// window hidden, so that the daily lock runs from login without a window
// popping up. Anything else on the command line is ignored.
#pragma once

#include <span>
#include <string>

namespace kinetta::desktop {

inline constexpr const char* kHiddenOption = "--hidden";

struct StartOptions {
  bool hidden = false;
};

// `arguments` without the program's own name.
StartOptions read_start_options(std::span<const std::string> arguments);

}  // namespace kinetta::desktop
