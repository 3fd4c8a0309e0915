#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace kinetta {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How far a well-formed prefix of the sequence at `at` reaches: `complete`
// when the whole sequence is there, otherwise the number of bytes that still
// belonged to it (at least 1, so the caller always moves on).
struct SequenceScan {
  bool complete = false;
  std::size_t length = 1;
};

SequenceScan scan_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {true, 1};
  std::size_t expected = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 1};
  }
  std::size_t length = 1;
  while (length < expected && at + length < text.size()) {
    const unsigned char next = byte(at + length);
    const bool fits = length == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
    ++length;
  }
  return {length == expected, length};
}

// Skips the ASCII run starting at `at` eight bytes at a time; hosts files are
// almost all ASCII, so this is where the time goes.
std::size_t skip_ascii(std::string_view text, std::size_t at) {
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    at += 8;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while ((at = skip_ascii(text, at)) < text.size()) {
    const SequenceScan scan = scan_sequence(text, at);
    if (!scan.complete) return false;
    at += scan.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const SequenceScan scan = scan_sequence(text, at);
    if (scan.complete) {
      out.append(text.substr(at, scan.length));
    } else {
      out.append(kReplacement);
    }
    at += scan.length;
  }
  return out;
}

}  // namespace kinetta
