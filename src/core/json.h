// JSON for the core: nlohmann's ordered json as the document type, a strict
// reader that remembers where every value stood in the text (so that messages
// about a file can name line and column), and the writer for the file and
// wire forms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace kinetta {

using Json = nlohmann::ordered_json;

// Where a value ended in the source text, 1-based.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Source positions shaped like the parsed value: one node per value, with
// object members and array elements in document order.
struct PositionTree {
  TextPosition end;       // after the value's last byte (for objects: the closing brace)
  TextPosition key;       // for object members: after the member's key
  std::vector<PositionTree> children;
};

struct ParsedJson {
  Json value;
  PositionTree positions;
};

// Parses one JSON value with nothing but white space around it. Refuses a
// byte-order mark, a key given twice in one object, and anything after the
// value. The message names line and column.
Result<ParsedJson> parse_json_strict(std::string_view text);

// Text forms. `indent` 2 gives the file form (two spaces per level, each member
// and element on its own line, [] and {} for empty ones); a negative indent the
// compact form. Floating-point numbers are written in their shortest
// round-trip form with a fraction part for whole values (1.0); non-finite ones
// as null. Strings keep their UTF-8; invalid bytes become U+FFFD.
std::string write_json(const Json& value, int indent);

// The shortest text that reads back to the same double, e.g. "1.0", "0.25",
// "1e21"; "null" when not finite.
std::string format_double(double value);

}  // namespace kinetta
