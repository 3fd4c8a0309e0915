// Typed reading of parsed JSON into records. Every refusal names the key (as
// a path such as `posture.delaySeconds`) and the value found, and, when the
// value came from a file, the line and column where it stood.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json.h"
#include "result.h"

namespace kinetta {

// A value being read, with its place in the source text when known.
struct JsonNode {
  const Json* value = nullptr;
  const PositionTree* positions = nullptr;  // null for values that came from no text

  static JsonNode of(const ParsedJson& parsed) { return {&parsed.value, &parsed.positions}; }
  static JsonNode of(const Json& value) { return {&value, nullptr}; }
};

// One object member: its key, its value, and where the key stood.
struct JsonMember {
  const std::string& key;
  JsonNode node;
  std::string key_at() const;  // " at line L, column C" after the key, or ""
};

// " at line L, column C" after the value, or "" when the value has no source.
std::string at_text(JsonNode node);

// Calls `visit(member)` for every member of an object node, in order; stops
// at the first failure.
template <typename Visit>
Status for_each_member(JsonNode node, Visit&& visit) {
  std::size_t index = 0;
  for (const auto& item : node.value->items()) {
    const PositionTree* positions =
        node.positions != nullptr && index < node.positions->children.size() ? &node.positions->children[index] : nullptr;
    ++index;
    Status status = visit(JsonMember{item.key(), JsonNode{&item.value(), positions}});
    if (!status) return status;
  }
  return Status::success();
}

// A short JSON text of a value for messages.
std::string describe_value(const Json& value);

// Reads a node with `read(node, path)` into `field`, leaving it untouched on failure.
template <typename T, typename Read>
Status read_into(T& field, JsonNode node, std::string_view path, Read read) {
  auto value = read(node, path);
  if (!value) return std::move(value).take_error();
  field = std::move(value).value();
  return Status::success();
}

std::string join_path(std::string_view parent, std::string_view key);
std::string index_path(std::string_view parent, std::size_t index);

Error type_error(JsonNode node, std::string_view path, std::string_view expected);
Error unknown_key_error(const JsonMember& member, std::string_view record);
Error missing_key_error(JsonNode object, std::string_view key, std::string_view record);

Result<std::uint32_t> read_u32(JsonNode node, std::string_view path);
Result<std::uint64_t> read_u64(JsonNode node, std::string_view path);
Result<double> read_f64(JsonNode node, std::string_view path);
Result<bool> read_bool(JsonNode node, std::string_view path);
Result<std::string> read_string(JsonNode node, std::string_view path);

// Refuses anything but an object, naming the record that was expected.
Status expect_object(JsonNode node, std::string_view path, std::string_view record);
Status expect_array(JsonNode node, std::string_view path);

}  // namespace kinetta
