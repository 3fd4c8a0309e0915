// The privileged hosts helper as pkexec runs it: the real program, its
// request on standard input, /etc/hosts replaced by a temporary file in a
// private mount namespace. The machine's own /etc/hosts is never written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "blocker_sandbox.h"
#include "core/hosts_blocker.h"
#include "core/hosts_request.h"
#include "platform/linux/hosts_file.h"
#include "platform/system_blockers.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// The line ends are mixed on purpose: LF, CRLF, a blank line and a last line with none. A rewrite
// that normalised any of them would fail the byte comparisons below. Because the last line is
// open, expected results insert "\n" before a section.
const std::string kUserHosts =
    "127.0.0.1\tlocalhost\n"
    "# my devices\r\n"
    "10.0.0.2 nas.lan nas\r\n"
    "\n"
    "::1 localhost ip6-localhost";  // no line feed at the end

// One requested name gives four entries: the name and its www form, each with an IPv4 and an IPv6
// address. The order and the LF ends count, since whole files are compared.
const std::string kNewsSection =
    "# BEGIN TALLYLOCK v1\n"
    "0.0.0.0 news.example\n"
    "::1 news.example\n"
    "0.0.0.0 www.news.example\n"
    "::1 www.news.example\n"
    "# END TALLYLOCK v1\n";

// The helper with `input` on its standard input: "exit N" and its reply.
std::string run_helper(const std::string& input, const std::vector<std::string>& extra_args = {}) {
  // Close-on-exec matters here: the dup2 copies lose the flag and survive into the helper, the
  // originals do not. A helper that kept the write end of its own input would never see that input
  // end.
  int to_helper[2];
  int from_helper[2];
  if (::pipe2(to_helper, O_CLOEXEC) != 0 || ::pipe2(from_helper, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  // The child only rewires its streams and becomes the helper. If execve fails it leaves with 127
  // through _exit, so it never returns into the test code it was forked from.
  if (child == 0) {
    ::dup2(to_helper[0], STDIN_FILENO);
    ::dup2(from_helper[1], STDOUT_FILENO);
    // The pointers in args point into these strings, so they are taken after the insert, which may
    // move the elements, and argv has to live until execve.
    std::vector<std::string> argv = {KINETTA_HOSTS_HELPER};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // An empty environment keeps the caller's variables, such as the locale, out of the helper's
    // answers.
    char* no_environment[] = {nullptr};
    ::execve(KINETTA_HOSTS_HELPER, args.data(), no_environment);
    ::_exit(127);
  }
  ::close(to_helper[0]);
  ::close(from_helper[1]);
  // The helper reads everything before it answers, so the request can be
  // written whole first.
  std::size_t done = 0;
  // A pipe may take only part of a large request, so each round continues behind the bytes already
  // taken.
  while (done < input.size()) {
    const ssize_t wrote = ::write(to_helper[1], input.data() + done, input.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(to_helper[1]);
  // Reading goes on until the helper's output closes. That end is only reached because the parent
  // closed its own copy of the write end above.
  std::string reply;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(from_helper[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
  ::close(from_helper[0]);
  // The wait follows the reading: a helper blocked on a full output pipe could not exit while the
  // parent waited for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "helper crashed";
  // A successful write becomes "exit 0\nwritten\t\n", so one string comparison covers both the
  // status and the exact reply.
  return "exit " + std::to_string(WEXITSTATUS(status)) + "\n" + reply;
}

// Searching backwards from position 0 can only match at the start, so this is a prefix test;
// whatever follows the prefix is free text and ends up in the skip message.
bool lacks_privilege(const testing::ChildOutcome& outcome) {
  return outcome.output.rfind(testing::kNoNamespaces, 0) == 0;
}

// Runs the helper with `hosts` bound over /etc/hosts.
testing::ChildOutcome helper_on(const Path& hosts, const std::string& input,
                                const std::vector<std::string>& extra_args = {}) {
  // The order is essential: the bind over /etc/hosts may only happen once the mounts are private.
  // A setup error is returned as the output, where it either has the prefix that skips the test or
  // fails the comparison.
  return testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    if (std::string failed = testing::bind_file(hosts, "/etc/hosts"); !failed.empty()) return failed;
    return run_helper(input, extra_args);
  });
}

// Requests come from the same function that the core offers for formatting them. The cases build
// damaged requests by appending raw text to its result.
std::string request(const std::vector<std::string>& names) { return format_hosts_request(names); }

struct HelperCase {
  const char* what;
  std::string hosts_before;
  std::string input;
  std::vector<std::string> args;
  std::string answer;  // exit status and reply
  // Compared byte for byte; in the cases that refuse a request it equals hosts_before.
  std::string hosts_after;
};

class HostsHelper : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HostsHelper, DoesWhatTheRequestSaysAndNothingElse) {
  const HelperCase& c = GetParam();
  TempDir dir;
  const Path hosts = dir / "hosts";
  write_text(hosts, c.hosts_before);
  const testing::ChildOutcome outcome = helper_on(hosts, c.input, c.args);
  // The skip has to come before the expectations, because without namespaces the output is a setup
  // message and the helper never ran.
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output, c.answer) << c.what;
  EXPECT_EQ(read_text(hosts), c.hosts_after) << c.what;
}

// The "\n" in front closes the open last line of kUserHosts, so that the marker starts a line of
// its own.
const std::string kBeginOnly = kUserHosts + "\n# BEGIN TALLYLOCK v1\n0.0.0.0 news.example\n";
// The marker ends in CRLF here, so recognising it must not depend on a bare LF.
const std::string kStrayEnd = "# END TALLYLOCK v1\r\n" + kUserHosts;
// The section has LF ends between two CRLF neighbours. Removing it must leave both neighbours with
// their "\r\n".
const std::string kSectionInside = "127.0.0.1 localhost\r\n" + kNewsSection + "10.0.0.9 later.lan\r\n";

// A reply is a keyword, a tab, a message and a line feed. In these cases the exit status is 0 for
// written or unchanged, 1 when the hosts file stands in the way and 2 when the request or the
// arguments do. One bad name rejects the whole request, although news.example before it is valid;
// "zoo.exam" counts as cut off because its line feed is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostsHelper,
    ::testing::Values(
        HelperCase{"blocks the names; every byte before the section kept", kUserHosts, request({"news.example"}), {},
                   "exit 0\nwritten\t\n", kUserHosts + "\n" + kNewsSection},
        HelperCase{"nothing to change", kUserHosts + "\n" + kNewsSection, request({"news.example"}), {},
                   "exit 0\nunchanged\t\n", kUserHosts + "\n" + kNewsSection},
        HelperCase{"no names: the section goes from the middle", kSectionInside, request({}), {},
                   "exit 0\nwritten\t\n", "127.0.0.1 localhost\r\n10.0.0.9 later.lan\r\n"},
        HelperCase{"an invalid name", kUserHosts, request({"news.example"}) + "192.0.2.1\n", {},
                   "exit 2\nbad-request\tInvalid hostname; hosts not modified.\n", kUserHosts},
        HelperCase{"a cut-off request", kUserHosts, request({"news.example"}) + "zoo.exam", {},
                   "exit 2\nbad-request\tThe hosts request is not in the expected form.\n", kUserHosts},
        HelperCase{"a BEGIN without END", kBeginOnly, request({"news.example"}), {},
                   "exit 1\nrefused\tHosts marker is missing its end; no changes made.\n", kBeginOnly},
        HelperCase{"a stray END, also when removing", kStrayEnd, request({}), {},
                   "exit 1\nrefused\tHosts markers are damaged. Inspect the TALLYLOCK section manually.\n", kStrayEnd},
        HelperCase{"not UTF-8", "# caf\xE9\n", request({"news.example"}), {},
                   "exit 1\nread-failed\tstream did not contain valid UTF-8\n", "# caf\xE9\n"},
        HelperCase{"arguments are refused", kUserHosts, request({"news.example"}), {"/tmp/elsewhere"},
                   "exit 2\nbad-request\tThe hosts helper takes no arguments.\n", kUserHosts}),
    [](const ::testing::TestParamInfo<HelperCase>& info) { return "case" + std::to_string(info.index); });

// The index makes the names distinct, site0.example, site1.example and so on, so merging
// duplicates could not bring a list under the limit.
std::vector<std::string> many_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("site" + std::to_string(i) + ".example");
  return names;
}

TEST(HostsHelperLimits, TenThousandNamesAndNotOneMore) {
  TempDir dir;
  const Path hosts = dir / "hosts";
  write_text(hosts, kUserHosts);
  const std::vector<std::string> most = many_names(kMaxHostsRequestNames);

  // The oversized request goes first, while the file still has its original content, so the check
  // after it shows that nothing was written.
  testing::ChildOutcome too_many = helper_on(hosts, request(many_names(kMaxHostsRequestNames + 1)));
  if (lacks_privilege(too_many)) GTEST_SKIP() << too_many.output;
  EXPECT_EQ(too_many.output, "exit 2\nbad-request\tThe hosts request names more than 10000 sites.\n");
  EXPECT_EQ(read_text(hosts), kUserHosts);

  EXPECT_EQ(helper_on(hosts, request(most)).output, "exit 0\nwritten\t\n");
  // The expected file is too long to spell out. It is computed in this process from the same
  // input, which checks that the helper writes exactly what rewrite_hosts returns.
  auto expected = rewrite_hosts(kUserHosts, most);
  ASSERT_TRUE(expected);
  EXPECT_EQ(read_text(hosts), *expected);
}

TEST(HostsHelperLimits, ReadOnlyHostsFileIsReportedAndKept) {
  TempDir dir;
  const Path hosts = dir / "hosts";
  write_text(hosts, kUserHosts);
  const testing::ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    // The last argument asks for a read-only bind. Unlike permission bits, a read-only mount also
    // stops a privileged process, hence error 30 and not a permission error.
    if (std::string failed = testing::bind_file(hosts, "/etc/hosts", true); !failed.empty()) return failed;
    return run_helper(request({"news.example"}));
  });
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output, "exit 1\nno-write-access\tRead-only file system (os error 30)\n");
  EXPECT_EQ(read_text(hosts), kUserHosts);
}

TEST(HostsHelperLimits, SymbolicLinkAtTheHostsPathIsNotFollowed) {
  TempDir dir;
  const Path target = dir / "elsewhere";
  write_text(target, kUserHosts);
  const testing::ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    // A fresh /etc in which the hosts file is a link to another file.
    if (::mount("tmpfs", "/etc", "tmpfs", 0, "size=64k") != 0) return testing::errno_text("mount tmpfs on /etc");
    // The link target is an ordinary, writable file, so following the link would succeed and
    // change it. Error 40 is what Linux reports when an open that must not follow links meets one;
    // there is no loop here.
    if (::symlink(target.c_str(), "/etc/hosts") != 0) return testing::errno_text("symlink");
    // Both directions are tried, blocking and removing, and the two replies are joined into one
    // output.
    return run_helper(request({"news.example"})) + run_helper(request({}));
  });
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output,
            "exit 1\nread-failed\tToo many levels of symbolic links (os error 40)\n"
            "exit 1\nread-failed\tToo many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(read_text(target), kUserHosts);
}

// How the app runs a helper command: the request on its standard input, its
// standard output as the answer, nothing when it said nothing.
TEST(HostsHelperCommand, HandsTheRequestOverAndTakesTheAnswer) {
  TempDir dir;
  const Path received = dir / "received";
  // With sh -c the argument after the script becomes $0, so the path reaches the script without
  // being quoted into its text. The doubled backslashes leave the escapes for printf to turn into
  // a tab and a line feed.
  auto helper = platform::make_command_hosts_helper(
      {"/bin/sh", "-c", "cat > \"$0\"; printf 'written\\t\\n'", received.string()});
  const std::optional<std::string> answer = helper->run(request({"news.example"}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "written\t\n");
  // The request is written out literally here, which pins the wire format: a version line, then
  // one name per line.
  EXPECT_EQ(read_text(received), "kinetta-hosts-request 1\nnews.example\n");
}

TEST(HostsHelperCommand, NoAnswerWhenTheRightWasNotGivenOrNothingRan) {
  // pkexec's way of saying no: 126 (prompt dismissed) or 127, and no output.
  for (const char* status : {"126", "127"}) {
    auto refused = platform::make_command_hosts_helper({"/bin/sh", "-c", std::string("exit ") + status});
    EXPECT_FALSE(refused->run(request({"news.example"}))) << status;
  }
  // The program cannot be started at all, which has to look the same to the caller as a refusal:
  // no answer.
  auto missing = platform::make_command_hosts_helper({"/nonexistent/kinetta-hosts-helper"});
  EXPECT_FALSE(missing->run(request({"news.example"})));
}

TEST(HostsHelperCommand, AHelperThatReadsNothingDoesNotEndTheApp) {
  // Much more than a pipe holds, to a program that never reads it: the
  // writer meets a closed pipe, which must not raise SIGPIPE in the app.
  auto deaf = platform::make_command_hosts_helper({"/bin/sh", "-c", "exec 0<&-; exit 127"});
  // With 10000 names the request is about 169,000 bytes, while a Linux pipe holds 65,536 by
  // default, so the write cannot finish into the buffer alone.
  EXPECT_FALSE(deaf->run(request(many_names(kMaxHostsRequestNames))));
}

// The app's choice: its own write is refused, so once granted it goes
// through the real helper program, which writes the file the app sees.
TEST(HostsHelperCommand, TheAppWritesThroughTheHelperWhenItCannotItself) {
  TempDir dir;
  const Path hosts = dir / "hosts";
  const Path config = dir / "config";
  std::filesystem::create_directory(config);
  write_text(hosts, kUserHosts);
  const testing::ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    if (std::string failed = testing::bind_file(hosts, "/etc/hosts"); !failed.empty()) return failed;

    // The app's own access, refused when it opens the file for writing.
    class NoWriting final : public HostsFileAccess {
     public:
      std::unique_ptr<HostsFileAccess> real = platform::make_hosts_file_access();
      Result<std::string> read_file(const Path& path) override { return real->read_file(path); }
      Result<FileStamp> stamp(const Path& path) override { return real->stamp(path); }
      std::int64_t now_ns() override { return real->now_ns(); }
      // Only this step fails. Reading, stamps and creating new files still reach the real access,
      // so the blocker can read the hosts file and make its backup itself.
      Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path&) override {
        return fail("Permission denied (os error 13)");
      }
      bool exists(const Path& path) override { return real->exists(path); }
      Status create_new_flushed(const Path& path, std::string_view bytes) override {
        return real->create_new_flushed(path, bytes);
      }
    };
    HostsBlocker blocker(std::make_unique<NoWriting>(), "/etc/hosts", config / "hosts.before-tallylock.txt",
                         platform::make_command_hosts_helper({KINETTA_HOSTS_HELPER}));
    std::string out = blocker.apply(true, {"news.example"}).text + "\n";
    out += std::string(blocker.can_grant() ? "grant offered" : "no grant") + "\n";
    // The grant has three steps: prepare_grant returns a callable, calling it puts the question to
    // the helper, and finish_grant takes the result back into the blocker.
    Result<GrantQuestion> question = blocker.prepare_grant(true, {"news.example"});
    if (!question) return question.error();
    const Status granted = blocker.finish_grant((*question)());
    out += (granted.ok() ? "granted" : granted.error()) + "\n";
    out += blocker.apply(true, {"news.example"}).text + "\n";
    // Removing the section needs a write that NoWriting still refuses, so this success shows that
    // the helper is used again without a second grant.
    out += blocker.apply(false, {"news.example"}).text + "\n";
    return out;
  });
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output,
            "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.\n"
            "grant offered\n"
            "granted\n"
            "Hosts blocking active (exact hosts + www)\n"
            "Sites unblocked\n");
  // The line feed added to close the last line stays behind when the section goes.
  EXPECT_EQ(read_text(hosts), kUserHosts + "\n") << "section added by the grant, taken out on unlock";
  // The backup lacks that added line feed, so it holds the content from before the first write.
  EXPECT_EQ(read_text(config / "hosts.before-tallylock.txt"), kUserHosts);
}

}  // namespace
}  // namespace kinetta
