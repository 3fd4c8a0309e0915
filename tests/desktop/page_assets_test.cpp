// The page embedded in the program is the staged page, byte for byte, and
// every file can be found and has a content type that WebKit accepts.
#include "desktop/page_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop/page_policy.h"

namespace kinetta::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kStagedPage = KINETTA_TEST_PAGE_DIR;

// Binary mode and stream buffer iterators keep whitespace and line ends as they are. A file that
// can't be opened reads as empty.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks both directions: staged files are looked up and compared one by one, then the sets of
// paths must match, which catches embedded files that are no longer staged.
TEST(PageAssets, EveryStagedFileIsEmbeddedByteForByte) {
  std::set<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(kStagedPage)) {
    if (!entry.is_regular_file()) continue;
    // Asset paths start with a slash and use forward slashes, so assets/main.js under the staging
    // directory becomes /assets/main.js.
    const std::string relative = "/" + fs::relative(entry.path(), kStagedPage).generic_string();
    if (relative.find("/.") != std::string::npos) continue;  // the staging stamp
    staged.insert(relative);
    const auto asset = find_page_asset(relative);
    ASSERT_TRUE(asset.has_value()) << relative;
    const std::string expected = file_bytes(entry.path());
    // Must stop the test on a mismatch, because std::equal below reads as many bytes from expected
    // as the asset has.
    ASSERT_EQ(asset->bytes.size(), expected.size()) << relative;
    // Compared as unsigned bytes: where char is signed, byte 0xE9 would be -23 on one side and 233
    // on the other.
    EXPECT_TRUE(std::equal(asset->bytes.begin(), asset->bytes.end(),
                           reinterpret_cast<const unsigned char*>(expected.data())))
        << relative;
  }
  std::set<std::string> embedded;
  for (const PageAsset& asset : page_assets()) embedded.insert(std::string(asset.path));
  EXPECT_EQ(embedded, staged);
}

TEST(PageAssets, TheStartPageIsThere) {
  const auto index = find_page_asset("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string text(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(text.find("<title>Kinetta</title>"), std::string::npos);
}

// Lookup is exact: case and the leading slash count, a directory is no file, and "/" isn't turned
// into the start page here; asset_path_for_uri does that.
TEST(PageAssets, UnknownPathsAreNotFound) {
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/.staged", "/assets", "/zzz"}) {
    EXPECT_FALSE(find_page_asset(path).has_value()) << path;
  }
}

// Goes through the files really embedded; those with other extensions pass unchecked.
TEST(PageAssets, ScriptsStylesAndWebAssemblyHaveTheirTypes) {
  for (const PageAsset& asset : page_assets()) {
    const std::string_view type = content_type_for_path(asset.path);
    if (asset.path.ends_with(".js") || asset.path.ends_with(".mjs")) {
      EXPECT_EQ(type, "text/javascript; charset=utf-8") << asset.path;
    } else if (asset.path.ends_with(".css")) {
      EXPECT_EQ(type, "text/css; charset=utf-8") << asset.path;
    } else if (asset.path.ends_with(".wasm")) {
      EXPECT_EQ(type, "application/wasm") << asset.path;
    }
  }
}

}  // namespace
}  // namespace kinetta::desktop
