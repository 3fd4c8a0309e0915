// Arbitrary command names and JSON arguments through the bridge's argument
// reading and dispatch: every call gives a result or one message, never a
// crash. A result is a snapshot object (null for camera_state); a failure is
// a non-empty string; an unknown name is refused as such. Every reply can be
// written as the JSON text the page receives.
//
// Input: the command name up to the first line feed, then the arguments as
// JSON text (text that does not parse is passed as a JSON string, a wrong
// type for every command). Each input gets a service of its own in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "support/manual_clock.h"

namespace {

using kinetta::FileRead;
using kinetta::Path;
using kinetta::PathKind;
using kinetta::Result;
using kinetta::Status;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Files in memory: the service writes its three files here, fast enough to
// create a fresh service for every input.
class MemoryFileSystem final : public kinetta::FileSystem {
 public:
  Status create_directories(const Path&) override { return Status::success(); }
  Status create_directory(const Path&) override { return Status::success(); }
  Result<bool> exists(const Path& p) override { return files_.count(p) != 0; }
  FileRead read_file(const Path& p) override {
    const auto found = files_.find(p);
    if (found == files_.end()) return FileRead::missing();
    return FileRead::read(found->second);
  }
  Status write_file_flushed(const Path& p, std::string_view bytes) override {
    files_[p] = std::string(bytes);
    return Status::success();
  }
  Status replace_file(const Path& from, const Path& to) override {
    files_[to] = files_[from];
    files_.erase(from);
    return Status::success();
  }
  Status rename(const Path& from, const Path& to) override { return replace_file(from, to); }
  Result<PathKind> kind_of(const Path& p) override { return files_.count(p) != 0 ? PathKind::Other : PathKind::Missing; }
  Result<std::vector<kinetta::DirectoryEntry>> list_directory(const Path&) override {
    return std::vector<kinetta::DirectoryEntry>();
  }
  Status copy_file(const Path& from, const Path& to) override {
    files_[to] = files_[from];
    return Status::success();
  }
  void remove_all(const Path&) override {}

 private:
  std::map<Path, std::string> files_;
};

class QuietSites final : public kinetta::SiteBlocker {
 public:
  kinetta::BlockerOutcome apply(bool, const std::vector<std::string>&) override { return {true, "No sites selected"}; }
};

class QuietApps final : public kinetta::AppBlocker {
 public:
  std::string enforce(const std::vector<std::string>&) override { return "No apps selected"; }
};

constexpr std::string_view kCommands[] = {"get_snapshot",     "save_settings",  "lock_now",
                                          "record_rep",       "camera_state",   "emergency_unlock",
                                          "record_posture",   "grant_site_admin"};

bool known(std::string_view name) {
  for (std::string_view command : kCommands) {
    if (command == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view name = input.substr(0, split);
  const std::string_view args_text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  kinetta::Json args = kinetta::Json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = std::string(args_text);

  MemoryFileSystem fs;
  kinetta::testing::ManualClock clock;
  auto service = kinetta::Service::create("/config/velmar.tovari.kinetta", clock, fs, [](const Path&) {
    kinetta::Blockers blockers;
    blockers.sites = std::make_unique<QuietSites>();
    blockers.apps = std::make_unique<QuietApps>();
    return blockers;
  });
  check(service.ok(), "a fresh service starts");

  const kinetta::CommandReply reply = kinetta::run_command(**service, name, args);
  if (reply.ok) {
    check(known(name), "only a known command succeeds");
    const bool snapshot = reply.value.is_object() && reply.value.contains("gate");
    check(name == "camera_state" ? reply.value.is_null() : snapshot, "a result is the command's own kind");
  } else {
    check(reply.value.is_string() && !reply.value.get<std::string>().empty(), "a failure is one message");
    check(known(name) || reply.value.get<std::string>() == "Unknown command: " + std::string(name),
          "an unknown name is refused as unknown");
    check(!reply.showNudge, "no notification after a failure");
  }
  (void)kinetta::write_json(reply.value, -1);
  return 0;
}
