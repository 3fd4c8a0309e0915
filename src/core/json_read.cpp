/*
 * Turns JSON nodes into plain numbers, booleans and strings, or into error texts. The readers
 * share the form `read(node, path)`, so `read_into` can take any of them as an argument, and a
 * mismatch goes to `type_error`. A node only borrows its value and positions, so the parsed
 * document must outlive it. Its value pointer must not be null, while missing positions merely
 * leave the place out of the message.
 */
#include "json_read.h"

#include <limits>

namespace kinetta {
namespace {

std::string at_position(TextPosition position) {
  return " at line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

std::string quoted_path(std::string_view path) { return "`" + std::string(path) + "`"; }

}  // namespace

std::string JsonMember::key_at() const {
  return node.positions != nullptr ? at_position(node.positions->key) : std::string();
}

std::string at_text(JsonNode node) {
  return node.positions != nullptr ? at_position(node.positions->end) : std::string();
}

std::string describe_value(const Json& value) {
  std::string text = write_json(value, -1);
  constexpr std::size_t kLimit = 60;
  // The limit counts bytes of the compact text, and the ellipsis comes on top of it.
  if (text.size() > kLimit) text = text.substr(0, kLimit) + "…";
  return text;
}

std::string join_path(std::string_view parent, std::string_view key) {
  // A top-level key stands alone, without a leading dot.
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string index_path(std::string_view parent, std::size_t index) {
  return std::string(parent) + "[" + std::to_string(index) + "]";
}

Error type_error(JsonNode node, std::string_view path, std::string_view expected) {
  return fail(quoted_path(path) + " must be " + std::string(expected) + ", found " + describe_value(*node.value) +
              at_text(node));
}

Error unknown_key_error(const JsonMember& member, std::string_view record) {
  return fail("unknown key `" + member.key + "` in " + std::string(record) + member.key_at());
}

Error missing_key_error(JsonNode object, std::string_view key, std::string_view record) {
  // A missing key has no place of its own, so the message gives the end of the object that lacks
  // it.
  return fail("missing key `" + std::string(key) + "` in " + std::string(record) + at_text(object));
}

Result<std::uint32_t> read_u32(JsonNode node, std::string_view path) {
  const Json& value = *node.value;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The parser stores whole numbers without a minus sign as unsigned. A literal such as 5.0 is
  // floating-point and is refused, and 4294967296 fails the range test.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= kMax) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  // "-0" reads as a signed zero.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0) {
    return std::uint32_t{0};
  }
  return type_error(node, path, "a whole number from 0 to 4294967295");
}

Result<std::uint64_t> read_u64(JsonNode node, std::string_view path) {
  const Json& value = *node.value;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // `is_number_integer` is also true for unsigned values, but those have returned above, so only
  // signed ones get here.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint64_t{0};
  return type_error(node, path, "a whole number from 0 to 18446744073709551615");
}

Result<double> read_f64(JsonNode node, std::string_view path) {
  const Json& value = *node.value;
  if (value.is_number_float()) return value.get<double>();
  // The unsigned test must come before the integer test, which is true for both kinds; read as
  // signed, 18446744073709551615 would become -1. Whole numbers above 2^53 may be rounded.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return type_error(node, path, "a number");
}

Result<bool> read_bool(JsonNode node, std::string_view path) {
  if (node.value->is_boolean()) return node.value->get<bool>();
  return type_error(node, path, "true or false");
}

Result<std::string> read_string(JsonNode node, std::string_view path) {
  if (node.value->is_string()) return node.value->get<std::string>();
  return type_error(node, path, "a string");
}

Status expect_object(JsonNode node, std::string_view path, std::string_view record) {
  if (node.value->is_object()) return Status::success();
  // An empty path means the top-level value, which has no key to name. `record` brings its own
  // article, as in "a posture statistics".
  if (path.empty()) {
    return fail("expected " + std::string(record) + " object, found " + describe_value(*node.value) + at_text(node));
  }
  return type_error(node, path, std::string(record) + " object");
}

Status expect_array(JsonNode node, std::string_view path) {
  if (node.value->is_array()) return Status::success();
  return type_error(node, path, "an array");
}

}  // namespace kinetta
