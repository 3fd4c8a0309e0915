// Feeds arbitrary bytes to a file reader: it must refuse or accept, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = kinetta::parse_settings_text(text);
  // Whatever reads must also survive the rules that follow it.
  if (result.ok()) {
    auto prepared = kinetta::prepare_loaded_settings(result.value());
    if (prepared.ok()) (void)kinetta::write_json(kinetta::settings_to_json(prepared.value()), 2);
    (void)kinetta::prepare_new_settings(result.value());
  }
  return 0;
}
