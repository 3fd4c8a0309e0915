// The page's files, compiled into the program. The bytes live in a read-only
// section (placed there with .incbin by the build, see embed_page.cmake), so
// serving a file never copies it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kinetta::desktop {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/main.js", ...
  std::span<const unsigned char> bytes;
};

// Every embedded file, in no particular order.
std::span<const PageAsset> page_assets();

std::optional<PageAsset> find_page_asset(std::string_view path);

}  // namespace kinetta::desktop
