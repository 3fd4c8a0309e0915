// UTF-8 checks shared by the blockers: the hosts file must be valid UTF-8
// text, and process names from the system are made valid before they are
// compared with the block list.
#pragma once

#include <string>
#include <string_view>

namespace kinetta {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD: one replacement for
// each maximal prefix of a sequence that cannot be completed, so a stray
// continuation byte and a cut-off three-byte sequence each give one.
std::string to_valid_utf8(std::string_view text);

}  // namespace kinetta
