/*
 * Gives a test its own folder, deletes it when the object is destroyed, and reads or writes whole
 * files without newline translation. Failing to create the folder or open a file throws, while
 * cleanup ignores filesystem errors.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#include <random>
#endif

namespace kinetta::testing {

TempDir::TempDir() {
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() / ("kinetta-test-" + std::to_string(random()));
    // False means the name was already taken, so the loop draws another; other errors throw at
    // once.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("could not create a temporary folder");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "kinetta-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not create a temporary folder");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made read-only must be writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // This must precede the increment, which opens the subfolder and would fail on a locked one.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file sets failbit on out, yet str() still returns an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << text;
}

}  // namespace kinetta::testing
