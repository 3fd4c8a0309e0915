// Rewrites arbitrary hosts-file text and checks the result against a second,
// plain reading of the same rules:
// - damaged markers (an END outside the section, a second BEGIN, a BEGIN
//   without END) fail with their text and so change nothing;
// - otherwise every line outside the old section is kept byte for byte, in
//   its order, and nothing else is added but one line feed before the
//   section when the kept text lacks one;
// - the section is exactly the one for the names asked for;
// - a second rewrite with the same names changes nothing, and one with no
//   names gives back the kept text.
//
// Input: the first byte picks the names from a fixed list (one bit each,
// some of them invalid), the rest is the file's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/hosts_blocker.h"
#include "core/settings.h"

namespace {

constexpr std::string_view kDamaged = "Hosts markers are damaged. Inspect the TALLYLOCK section manually.";
constexpr std::string_view kMissingEnd = "Hosts marker is missing its end; no changes made.";
constexpr std::string_view kInvalid = "Invalid hostname; hosts not modified.";

const char* const kNamePool[] = {
    "news.example", "www.news.example", "zoo.example", "xn--bcher-kva.example",
    "a.b",          "192.0.2.1",        "nodot",       "-bad.example",
};

// A broken property ends the run; libFuzzer keeps the input that broke it.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

enum class Kind { Plain, Begin, End };

// A marker line once every CR and LF at its end is set aside.
Kind kind_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line == kinetta::kHostsBeginMarker) return Kind::Begin;
  if (line == kinetta::kHostsEndMarker) return Kind::End;
  return Kind::Plain;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

struct Reading {
  std::string_view failure;  // empty: the markers are sound
  std::string kept;          // the lines outside the section
};

Reading read_markers(std::string_view text) {
  Reading reading;
  bool inside = false;
  int begins = 0;
  for (std::string_view line : lines_of(text)) {
    const Kind kind = kind_of(line);
    if (kind == Kind::End && !inside) return {kDamaged, {}};
    if (kind == Kind::Begin && ++begins > 1) return {kDamaged, {}};
    if (kind == Kind::Begin) inside = true;
    if (kind == Kind::End) inside = false;
    if (kind == Kind::Plain && !inside) reading.kept.append(line);
  }
  if (inside) return {kMissingEnd, {}};
  return reading;
}

std::string section_for(std::vector<std::string> names) {
  const std::size_t given = names.size();
  for (std::size_t i = 0; i < given; ++i) {
    if (names[i].rfind("www.", 0) != 0) names.push_back("www." + names[i]);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string section = std::string(kinetta::kHostsBeginMarker) + "\n";
  for (const std::string& name : names) section += "0.0.0.0 " + name + "\n::1 " + name + "\n";
  return section + std::string(kinetta::kHostsEndMarker) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> names;
  for (int bit = 0; bit < 8; ++bit) {
    if ((data[0] >> bit) & 1) names.emplace_back(kNamePool[bit]);
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto rewritten = kinetta::rewrite_hosts(text, names);
  const Reading reading = read_markers(text);
  if (!reading.failure.empty()) {
    check(!rewritten.ok() && rewritten.error() == reading.failure, "damaged markers are refused");
    return 0;
  }
  const bool all_valid = std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return kinetta::is_valid_hostname(name);
  });
  if (!names.empty() && !all_valid) {
    check(!rewritten.ok() && rewritten.error() == kInvalid, "invalid names are refused");
    return 0;
  }
  check(rewritten.ok(), "sound markers and valid names are accepted");
  const std::string& out = rewritten.value();

  std::string expected = reading.kept;
  if (!names.empty()) {
    if (!expected.empty() && expected.back() != '\n') expected.push_back('\n');
    expected += section_for(names);
  }
  check(out == expected, "kept bytes and the section are exact");

  const auto again = kinetta::rewrite_hosts(out, names);
  check(again.ok() && again.value() == out, "a second rewrite changes nothing");

  const auto removed = kinetta::rewrite_hosts(out, {});
  std::string kept_after = reading.kept;
  if (!names.empty() && !kept_after.empty() && kept_after.back() != '\n') kept_after.push_back('\n');
  check(removed.ok() && removed.value() == kept_after, "taking the section out gives the kept text back");
  return 0;
}
