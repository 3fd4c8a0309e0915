// Feeds arbitrary bytes to a file reader: it must refuse or accept, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = kinetta::parse_posture_stats_text(text);
  if (result.ok()) (void)kinetta::write_json(kinetta::posture_stats_to_json(result.value()), 2);
  return 0;
}
