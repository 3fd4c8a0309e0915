// How the program was asked to start. Its one option, --hidden, is what the
// session's autostart entry passes: the program starts in the tray with its
// window hidden, so that the daily lock runs from login without a window
// popping up. Anything else on the command line is ignored.
//
// The desktop and the Windows installer also register the program for
// kinetta: addresses (the browser extension's "Open Kinetta" link). Such a
// start only opens Kinetta: a second start brings the running window
// forward, a first start shows it. Nothing in the address, nor anything a
// page could get onto the command line beside it, changes that, so a start
// that carries a kinetta: address is a plain start whatever else it holds.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kinetta::desktop {

inline constexpr const char* kHiddenOption = "--hidden";
inline constexpr std::string_view kUrlScheme = "kinetta:";

struct StartOptions {
  bool hidden = false;
};

// Whether `argument` is a kinetta: address (the scheme in any letter case).
bool is_kinetta_url(std::string_view argument);

// `arguments` without the program's own name.
StartOptions read_start_options(std::span<const std::string> arguments);

}  // namespace kinetta::desktop
