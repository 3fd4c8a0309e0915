// The privileged hosts helper's request reading, the code that runs as root
// behind pkexec, with the input on a pipe as the app writes it and the
// hosts file in memory. Checked against a plain reading of the request form:
// - a request is accepted only when its first line is the header, every
//   line ends with its line feed, every name passes the app's own hostname
//   rule and there are at most 10000 names; anything else is refused, and a
//   refused request never reaches the hosts file (not even a read);
// - an accepted request updates the section with exactly its names, in the
//   file as rewrite_hosts makes it, and the update sees nothing else;
// - the verdict and the reply depend on the bytes alone: a second run on
//   the same bytes answers the same, and the reply is one line the app can
//   read back.
//
// Input: the request's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hosts_blocker.h"
#include "core/hosts_request.h"
#include "core/settings.h"
#include "platform/linux/hosts_helper_request.h"

namespace {

const kinetta::Path kHostsPath = "/etc/hosts";
// The user's lines and an old section, so that both writing and taking out
// change the file.
constexpr std::string_view kHostsBefore =
    "127.0.0.1\tlocalhost\r\n"
    "# BEGIN TALLYLOCK v1\n"
    "0.0.0.0 old.example\n"
    "::1 old.example\n"
    "# END TALLYLOCK v1\n"
    "::1 localhost ip6-localhost";

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The hosts file in memory; counts every touch.
class MemoryHosts final : public kinetta::HostsFileAccess {
 public:
  std::string text{kHostsBefore};
  int touches = 0;

  kinetta::Result<std::string> read_file(const kinetta::Path& path) override {
    ++touches;
    check(path == kHostsPath, "only the hosts file is read");
    return text;
  }
  kinetta::Result<kinetta::FileStamp> stamp(const kinetta::Path&) override {
    ++touches;
    return kinetta::fail("no stamps here");
  }
  std::int64_t now_ns() override { return 0; }
  kinetta::Result<std::unique_ptr<kinetta::OpenHostsFile>> open_existing(const kinetta::Path& path) override {
    ++touches;
    check(path == kHostsPath, "only the hosts file is opened");
    return std::unique_ptr<kinetta::OpenHostsFile>(std::make_unique<Handle>(*this));
  }
  bool exists(const kinetta::Path&) override {
    ++touches;
    return true;
  }
  kinetta::Status create_new_flushed(const kinetta::Path&, std::string_view) override {
    check(false, "the helper creates no file");
    return kinetta::Status::success();
  }

 private:
  class Handle final : public kinetta::OpenHostsFile {
   public:
    explicit Handle(MemoryHosts& owner) : owner_(owner) {}
    kinetta::Result<std::string> read_all() override { return owner_.text; }
    kinetta::Status overwrite(std::string_view bytes) override {
      owner_.text = std::string(bytes);
      return kinetta::Status::success();
    }

   private:
    MemoryHosts& owner_;
  };
};

// The request's names when its form is sound, read plainly; nothing otherwise.
std::optional<std::vector<std::string>> names_of(std::string_view text) {
  const std::string header = std::string(kinetta::kHostsRequestHeader) + "\n";
  if (text.substr(0, header.size()) != header) return std::nullopt;
  text.remove_prefix(header.size());
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, end);
    if (!kinetta::is_valid_hostname(name)) return std::nullopt;
    names.emplace_back(name);
    text.remove_prefix(end + 1);
  }
  if (names.size() > kinetta::kMaxHostsRequestNames) return std::nullopt;
  return names;
}

struct Run {
  kinetta::HostsHelperReply reply;
  MemoryHosts hosts;
};

// One run of the helper's reading with `bytes` on a pipe, as pkexec passes
// the app's request on.
void run_helper(std::string_view bytes, Run& run) {
  int pipe_ends[2];
  check(::pipe2(pipe_ends, O_CLOEXEC) == 0, "a pipe");
  // Room for the whole input, so that it can be written before it is read.
  (void)::fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(pipe_ends[1], bytes.data(), bytes.size());
    check(wrote > 0, "the request fits the pipe");
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  ::close(pipe_ends[1]);
  run.reply = kinetta::platform::serve_hosts_request(pipe_ends[0], run.hosts, kHostsPath);
  ::close(pipe_ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pipe holds a megabyte; longer inputs are not this target's business
  // (the size limit is far beyond it and checked by the unit tests).
  if (size > (1u << 20)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Run first;
  run_helper(bytes, first);
  const std::optional<std::vector<std::string>> names = names_of(bytes);

  if (!names) {
    check(first.reply.request_refused, "a request out of form is refused");
    check(first.hosts.touches == 0, "a refused request never reaches the hosts file");
    check(first.hosts.text == kHostsBefore, "a refused request changes nothing");
  } else {
    check(!first.reply.request_refused, "a request in form is accepted");
    const auto expected = kinetta::rewrite_hosts(kHostsBefore, *names);
    check(expected.ok(), "valid names make a section");
    check(first.hosts.text == *expected, "the update holds exactly the request's names");
    const auto outcome = first.reply.outcome;
    check(outcome == (*expected == kHostsBefore ? kinetta::HostsUpdate::Outcome::Unchanged
                                                : kinetta::HostsUpdate::Outcome::Written),
          "the outcome says what happened to the file");
  }

  Run second;
  run_helper(bytes, second);
  const std::string line = kinetta::format_hosts_helper_reply(first.reply);
  check(kinetta::format_hosts_helper_reply(second.reply) == line, "the reply depends on the bytes alone");
  check(second.hosts.text == first.hosts.text, "the file depends on the bytes alone");

  const auto read_back = kinetta::parse_hosts_helper_reply(line);
  check(read_back.has_value(), "the reply is one line the app reads");
  check(read_back->request_refused == first.reply.request_refused && read_back->detail == first.reply.detail,
        "the app reads the reply as it was meant");
  return 0;
}
