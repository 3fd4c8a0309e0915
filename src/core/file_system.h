// The file operations the core needs, behind one interface so that the core
// never calls an operating system directly. Every failure carries the
// system's text: its message followed by " (os error N)".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kinetta {

using Path = std::filesystem::path;

// How a path looks without following a link.
enum class PathKind { Missing, Directory, Link, Other };

struct DirectoryEntry {
  std::string name;  // UTF-8; join it with path_from_utf8()
  PathKind kind = PathKind::Other;
};

// A whole-file read: the bytes, or "does not exist", or the system's text.
struct FileRead {
  enum class Outcome { Read, Missing, Failed };
  Outcome outcome = Outcome::Failed;
  std::string bytes;  // the content when read, the system's text when failed

  static FileRead read(std::string bytes) { return {Outcome::Read, std::move(bytes)}; }
  static FileRead missing() { return {Outcome::Missing, {}}; }
  static FileRead failed(std::string text) { return {Outcome::Failed, std::move(text)}; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates a folder and every missing parent; an existing folder is fine.
  virtual Status create_directories(const Path& path) = 0;
  // Creates exactly one folder; fails if it exists.
  virtual Status create_directory(const Path& path) = 0;
  virtual Result<bool> exists(const Path& path) = 0;
  virtual FileRead read_file(const Path& path) = 0;
  // Creates or truncates the file, writes all bytes, flushes them to the disk
  // and closes it. On failure the file is closed and left behind.
  virtual Status write_file_flushed(const Path& path, std::string_view bytes) = 0;
  // Moves `from` over `to` in one step, replacing `to`; durable once it returns.
  virtual Status replace_file(const Path& from, const Path& to) = 0;
  // Renames a folder or file (the target must not exist as a folder).
  virtual Status rename(const Path& from, const Path& to) = 0;
  // Looks at a path itself: a symbolic link or junction is reported as Link.
  virtual Result<PathKind> kind_of(const Path& path) = 0;
  virtual Result<std::vector<DirectoryEntry>> list_directory(const Path& path) = 0;
  // Copies a file's content and the system's usual attributes.
  virtual Status copy_file(const Path& from, const Path& to) = 0;
  // Removes a folder and everything in it; failures are ignored.
  virtual void remove_all(const Path& path) = 0;
};

// The path as shown to the user (UTF-8, the platform's separators).
std::string display_path(const Path& path);

// A path from UTF-8 text. A plain std::string would be read in the narrow
// code page on Windows, which mangles or refuses names beyond ASCII.
Path path_from_utf8(std::string_view text);

}  // namespace kinetta
