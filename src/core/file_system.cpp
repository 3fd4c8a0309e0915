/*
 * Converts between paths and UTF-8 strings by copying bytes between char and char8_t text.
 */
#include "file_system.h"

namespace kinetta {

std::string display_path(const Path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Path path_from_utf8(std::string_view text) { return Path(std::u8string(text.begin(), text.end())); }

}  // namespace kinetta
