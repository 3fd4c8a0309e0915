/*
 * Turns text into an ordered JSON document with a parallel tree of positions, and turns documents
 * back into text. For reading, nlohmann's SAX parser pulls bytes through an iterator that
 * publishes its place and calls a handler that stacks one frame per open container; a finished
 * value moves into the frame below it or becomes the root. For writing, a recursive walk appends
 * to one string, using its own escaping and number layout. The iterator and the handler share the
 * `consumed` pointer, a local of the reading function that must outlive both.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace kinetta {
namespace {

// Deeper documents are refused: no record of ours nests more than a few
// levels, and the position tree is freed recursively.
constexpr std::size_t kMaxDepth = 256;

// A byte iterator that publishes how far the parser has read, so the SAX
// handler can tell where in the text each event happened.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** consumed) : at_(at), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // After reading a byte the parser steps past it, so this holds the end of what has been read.
    // The end iterator carries no target and publishes nothing.
    if (consumed_ != nullptr) *consumed_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  const char** consumed_ = nullptr;
};

TextPosition position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return {line, std::max<std::size_t>(1, offset - line_start)};
}

std::string at_text(TextPosition position) {
  return " at line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// nlohmann's messages read "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error ...". Keep the explanation and put the
// position at the end, the way every other reader message has it.
std::string tidy_parser_message(std::string message, TextPosition fallback) {
  if (message.rfind("[json.exception.", 0) == 0) {
    const auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  const std::string lead = "parse error at line ";
  if (message.rfind(lead, 0) == 0) {
    const auto colon = message.find(": ");
    if (colon != std::string::npos) {
      const std::string where = message.substr(lead.size(), colon - lead.size());
      return message.substr(colon + 2) + " at line " + where;
    }
  }
  // Messages without a line, such as the one for a number overflow, get their place from
  // `fallback`.
  if (message.rfind("parse error: ", 0) == 0) message.erase(0, 13);
  return message + at_text(fallback);
}

// Handler for the SAX parser: a callback that returns false stops the parse. `frames_` holds the
// open containers, outermost first, and is empty before and after the top-level value.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(std::string_view text, const char** consumed) : text_(text), consumed_(consumed) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t&) { return fail_here("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Comes before the member's value, so the key and its position wait in the frame until `place`
  // uses them. Duplicates have to be refused here: a later `emplace` would keep the first value
  // while the positions still gained a child, and the two would fall out of step.
  bool key(string_t& key) {
    Frame& frame = frames_.back();
    if (frame.value.contains(key)) return fail_here("duplicate key `" + key + "`");
    frame.key = std::move(key);
    frame.key_position = here();
    return true;
  }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& error) {
    // The first error recorded is the one kept.
    if (error_.empty()) error_ = tidy_parser_message(error.what(), position_of(text_, byte));
    return false;
  }

  const std::string& error() const { return error_; }
  ParsedJson take() { return std::move(root_); }

 private:
  // A container still being filled. The two key fields matter only for objects and are overwritten
  // by the next key.
  struct Frame {
    Json value;
    PositionTree positions;
    std::string key;
    TextPosition key_position;
  };

  // Positions only move forward while parsing, so counting lines goes on
  // from where it stopped last time instead of from the start.
  TextPosition here() {
    // Bytes before `scanned_` have had their newlines counted, and `line_start_` is the offset of
    // the current line's first byte. All calls together therefore pass over the text once.
    const std::size_t offset = static_cast<std::size_t>(*consumed_ - text_.data());
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    // A number ends only when the byte after it is read. If that byte is a newline, the difference
    // is 0 and the column is raised to 1.
    return {line_, std::max<std::size_t>(1, offset - line_start_)};
  }

  bool fail_here(const std::string& message) {
    error_ = message + at_text(here());
    return false;
  }

  bool open(Json container) {
    // 256 containers may be open at once; opening the 257th fails.
    if (frames_.size() >= kMaxDepth) return fail_here("nesting too deep");
    frames_.push_back(Frame{std::move(container), {}, {}, {}});
    return true;
  }

  bool close() {
    // The frame must leave the stack before `place` runs, since `place` takes the top frame as the
    // parent. The closing bracket has been read by now, so `here` points at it.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    frame.positions.end = here();
    return place(std::move(frame.value), std::move(frame.positions));
  }

  bool add(Json value) {
    PositionTree positions;
    positions.end = here();
    return place(std::move(value), std::move(positions));
  }

  bool place(Json value, PositionTree positions) {
    // With no container open, this is the top-level value.
    if (frames_.empty()) {
      root_ = ParsedJson{std::move(value), std::move(positions)};
      return true;
    }
    Frame& parent = frames_.back();
    if (parent.value.is_object()) {
      // Array elements skip this and keep a zero key position.
      positions.key = parent.key_position;
      parent.value.emplace(std::move(parent.key), std::move(value));
    } else {
      parent.value.push_back(std::move(value));
    }
    // One child is added for each value stored, so child i describes member or element i.
    // `for_each_member` pairs them by that index.
    parent.positions.children.push_back(std::move(positions));
    return true;
  }

  std::string_view text_;
  const char** consumed_;
  std::vector<Frame> frames_;
  ParsedJson root_;
  std::string error_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

void append_hex4(std::string& out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  // Takes four bits at a time from the top: 0x1f gives the digits 0, 0, 1, f.
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence starting at `at`, or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  // `at` must lie inside the text, because the lead byte is read without a check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // Four lead bytes narrow the range of the second byte: E0 and F0 would otherwise admit overlong
  // forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned min_second = 0x80, max_second = 0xBF;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. This has to come before the reads of the
  // following bytes.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < min_second || byte(at + 1) > max_second) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Each `continue` goes on with the loop, so only characters without a short escape get past
    // the switch.
    switch (c) {
      case '"': out += "\\\""; ++at; continue;
      case '\\': out += "\\\\"; ++at; continue;
      case '\b': out += "\\b"; ++at; continue;
      case '\f': out += "\\f"; ++at; continue;
      case '\n': out += "\\n"; ++at; continue;
      case '\r': out += "\\r"; ++at; continue;
      case '\t': out += "\\t"; ++at; continue;
      default: break;
    }
    if (c < 0x20) {
      append_hex4(out, c);
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      // Only one byte is replaced before the scan resumes, so a cut sequence such as E2 82 gives
      // two replacement characters, and the output stays valid UTF-8.
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  out += '"';
}

void newline(std::string& out, int indent, int level) {
  out += '\n';
  // Called only when `indent` is not negative; a negative product would turn into a huge count
  // here.
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const Json& value, int indent, int level) {
  // An indent of 0 still breaks lines, only without leading spaces. `level` is the depth of the
  // value itself: its children go one level deeper, and its closing bracket returns to `level`.
  const bool pretty = indent >= 0;
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += format_double(value.get<double>()); return;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent, level + 1);
        write_value(out, element, indent, level + 1);
      }
      if (pretty) newline(out, indent, level);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Members come in the order they were inserted, so a document that is read and written again
      // keeps its key order.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent, level + 1);
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, member, indent, level + 1);
      }
      if (pretty) newline(out, indent, level);
      out += '}';
      return;
    }
    // Neither kind has a JSON text form.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; return;
  }
}

}  // namespace

Result<ParsedJson> parse_json_strict(std::string_view text) {
  // This must run before the parser, which would skip a leading mark silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("unexpected byte-order mark; expected '{' or another JSON value at line 1, column 1");
  }
  const char* consumed = text.data();
  Builder builder(text, &consumed);
  const TrackingIterator first(text.data(), &consumed);
  // Serves only as the end to compare with, so it has nothing to publish.
  const TrackingIterator last(text.data() + text.size(), nullptr);
  const bool parsed = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) {
    return fail(builder.error().empty() ? "could not parse JSON" : builder.error());
  }
  // The parser takes a NUL byte for the end of the input, so zero bytes
  // after the value (a file padded by a crash) and anything behind them
  // would pass unread. A NUL anywhere else has failed the parse already.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // `position_of` takes a count of bytes read, so adding 1 makes the position that of the NUL
    // itself.
    return fail("syntax error while parsing value - unexpected NUL byte; expected end of input" +
                at_text(position_of(text, nul + 1)));
  }
  // Moves the result out, so the builder can give it only once.
  return builder.take();
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // Without a precision argument this yields the shortest digits that read back to the same
  // double. Those take at most 24 characters, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

  // Split "-d.ddde+XX" into sign, digits and the exponent of the first digit.
  std::string_view rest = scientific;
  std::string out;
  if (!rest.empty() && rest.front() == '-') {
    out += '-';
    rest.remove_prefix(1);
  }
  const std::size_t e = rest.find('e');
  std::string digits;
  for (char c : rest.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = rest.substr(e + 1);
  // `from_chars` accepts a minus sign but not a plus.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Lay the digits out the way JSON writers commonly do: plain decimals for
  // moderate magnitudes, exponent form beyond them.
  const int length = static_cast<int>(digits.size());
  // 1500 arrives as "1.5e+03": digits "15", exponent 3, point 4. Zero arrives as "0e+00" with
  // point 1 and comes out as "0.0".
  const int point = exponent + 1;  // digits before the decimal point
  // All digits stand before the point, so zeros fill the gap: "15" with point 4 gives "1500.0".
  // The fraction makes the number read back as floating-point instead of an integer.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.001 has digits "1" and point -2, so two zeros follow "0.". The smallest power of ten
    // written this way is 0.00001.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // One digit goes before the point, so the exponent is `point - 1` again: 1e21 has point 22 and
    // is written "1e21".
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

std::string write_json(const Json& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace kinetta
