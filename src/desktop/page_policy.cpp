/*
 * Decides which addresses belong to the app, what the page may be granted and which headers
 * describe a file. The asset lookup and the permission check both rest on is_app_uri.
 * asset_path_for_uri turns an accepted address into the decoded path that page_view.cpp looks up
 * among the embedded files, and content_type_for_path then labels the file found.
 */
#include "page_policy.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kinetta::desktop {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once only: "%2541" becomes "%41", not "A". A cut-off or non-hex escape fails the whole
// text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%4" has size 2 and fails, while "%41" has size 3 and gives 4 * 16 +
    // 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

const std::string& content_security_policy() {
  // The bridge is a script message handler, not a network origin, so the
  // page needs no connect-src entry for it beyond the IPC scheme.
  static const std::string policy = [] {
    // The size must match the list: with fewer entries the spare views are empty and would add
    // stray separators.
    const std::array<std::string_view, 11> directives = {
        "default-src 'self'",
        "script-src 'self' 'wasm-unsafe-eval'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob:",
        "font-src 'self'",
        "media-src 'self' blob:",
        "connect-src 'self' ipc:",
        "worker-src 'self' blob:",
        "object-src 'none'",
        "frame-src 'none'",
        "base-uri 'self'",
    };
    std::string text;
    for (std::string_view directive : directives) {
      if (!text.empty()) text += "; ";
      text += directive;
    }
    return text;
  }();
  return policy;
}

std::string page_start_uri(std::string_view start_uri, std::string_view view) {
  std::string uri(start_uri);
  // The view is appended unescaped, so it must already be fit for a query, and start_uri must not
  // have a query of its own.
  if (!view.empty()) uri.append("?view=").append(view);
  return uri;
}

bool is_app_uri(std::string_view uri, std::string_view origin) {
  // The comparison is case-sensitive, and the origin must have no trailing slash, or the check of
  // the next character would refuse ordinary paths.
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  // "kinetta://app" must not be the start of "kinetta://apple/" or carry a port or user.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_path_for_uri(std::string_view uri, std::string_view origin) {
  if (!is_app_uri(uri, origin)) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  // Cut before decoding, so an escaped "?" stays in the path: "/a%3Fb?x=1" becomes "/a%3Fb", then
  // "/a?b".
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string("/index.html");
  auto decoded = percent_decode(path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

bool grants_permission(PermissionKind kind, std::string_view page_uri, std::string_view origin) {
  return kind == PermissionKind::UserMedia && is_app_uri(page_uri, origin);
}

std::string_view content_type_for_path(std::string_view path) {
  // Responses are sent with "nosniff", so a new kind of packaged file needs its own row here.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
  };
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot in a folder name is no extension: in "/v1.2/readme" the dot is at 3 and the last slash
  // at 5.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Keeps the last dot and what follows, in lower case to match the table: "/app.min.JS" gives
  // ".js".
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace kinetta::desktop
