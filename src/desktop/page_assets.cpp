/*
 * Builds a sorted table of the embedded files on first use and finds files in it by exact path.
 */
#include "page_assets.h"

#include <algorithm>
#include <vector>

#include "embedded_page.h"

namespace kinetta::desktop {

std::span<const PageAsset> page_assets() {
  static const std::vector<PageAsset> assets = [] {
    std::vector<PageAsset> out;
    out.reserve(kEmbeddedPageFileCount);
    for (std::size_t i = 0; i < kEmbeddedPageFileCount; ++i) {
      const EmbeddedFile& file = kEmbeddedPageFiles[i];
      // The length comes from the two pointers, so end is one past the last byte.
      out.push_back({file.path, {file.begin, static_cast<std::size_t>(file.end - file.begin)}});
    }
    // find_page_asset's binary search depends on this order.
    std::sort(out.begin(), out.end(), [](const PageAsset& a, const PageAsset& b) { return a.path < b.path; });
    return out;
  }();
  return assets;
}

std::optional<PageAsset> find_page_asset(std::string_view path) {
  const auto assets = page_assets();
  const auto found = std::lower_bound(assets.begin(), assets.end(), path,
                                      [](const PageAsset& asset, std::string_view key) { return asset.path < key; });
  // lower_bound gives the first path not below the key: "/b.js" may land on "/c.js".
  if (found == assets.end() || found->path != path) return std::nullopt;
  return *found;
}

}  // namespace kinetta::desktop
