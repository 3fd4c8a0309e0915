// The table that the build writes beside the embedded page bytes
// (embed_page.cmake) and page_assets.cpp reads.
#pragma once

#include <cstddef>

namespace kinetta::desktop {

struct EmbeddedFile {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
};

extern const EmbeddedFile kEmbeddedPageFiles[];
extern const std::size_t kEmbeddedPageFileCount;

}  // namespace kinetta::desktop
