/*
 * Puts a marked section into a hosts file and takes it out again, first as plain text through
 * rewrite_hosts, then through HostsBlocker with files, clock and helper held in memory. A call to
 * apply works out the wanted text and, when it differs, opens the file, compares a second read,
 * makes the backup and overwrites, in that order. Fixtures hand their fakes to the blocker and
 * keep raw pointers to arrange failures and count calls. Later tests cover the remembered text of
 * an unchanged file, and writing through a helper once the user has granted it.
 */
#include "core/hosts_blocker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace kinetta {
namespace {

// Markers in an order that makes no sense, such as an END with no BEGIN or a second BEGIN. A BEGIN
// that nothing closes has its own text below, because there the end of the section is unknown.
constexpr const char* kDamaged = "Hosts markers are damaged. Inspect the TALLYLOCK section manually.";
constexpr const char* kMissingEnd = "Hosts marker is missing its end; no changes made.";
constexpr const char* kInvalid = "Invalid hostname; hosts not modified.";
// This text and the next describe the same event, a hosts file that cannot be opened for writing.
// Which one is given depends on whether the change would put a section in or take one out.
constexpr const char* kCannotAdd = "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.";
constexpr const char* kCannotRemove =
    "Sites still blocked: grant admin to remove the hosts block. App blocking still works.";
constexpr const char* kBlocking = "Hosts blocking active (exact hosts + www)";
constexpr const char* kUnblocked = "Sites unblocked";
// An empty list gives this text whether blocking is on or off, so the list is looked at before the
// flag.
constexpr const char* kNoSites = "No sites selected";

// The section for the single entry news.example, spelled out.
const std::string kNewsSection =
    "# BEGIN TALLYLOCK v1\n"
    "0.0.0.0 news.example\n"
    "::1 news.example\n"
    "0.0.0.0 www.news.example\n"
    "::1 www.news.example\n"
    "# END TALLYLOCK v1\n";

// A section as some earlier call could have left it (its content does not
// matter: it is dropped whole).
const std::string kOldSection =
    "# BEGIN TALLYLOCK v1\n"
    "0.0.0.0 old.example\n"
    "::1 old.example\n"
    "# END TALLYLOCK v1\n";

using Names = std::vector<std::string>;

// One call of rewrite_hosts and its outcome. `fails` comes last with a default, so rows that
// succeed can leave it out.
struct RewriteCase {
  const char* name;
  std::string text;
  Names names;
  std::string expected;  // the new text, or the failure text when `fails`
  bool fails = false;
};

std::string label(const RewriteCase& c) { return c.name; }

// The old section is dropped whole and the new one goes to the end, not to the old place: "a",
// section, "b" becomes "a", "b", section. Text outside keeps its bytes and line endings, except
// that a last line without LF gets one when a section follows, so that BEGIN starts its own line.
TEST(RewriteHosts, TableOfCases) {
  // One byte over the longest label a host name may have; the next constant is exactly at the
  // limit of 63.
  const std::string long_label(64, 'a');
  const std::string longest_label(63, 'a');
  const RewriteCase cases[] = {
      {"empty file, nothing to block", "", {}, ""},
      {"empty file gets the section alone", "", {"news.example"}, kNewsSection},
      {"user lines stay, section appended", "127.0.0.1 localhost\n", {"news.example"},
       "127.0.0.1 localhost\n" + kNewsSection},
      {"CR LF kept outside, section in LF", "127.0.0.1 localhost\r\n# note\r\n", {"news.example"},
       "127.0.0.1 localhost\r\n# note\r\n" + kNewsSection},
      {"markers ending in CR LF are recognised",
       "a\r\n# BEGIN TALLYLOCK v1\r\n0.0.0.0 old.example\r\n# END TALLYLOCK v1\r\nb\r\n", {}, "a\r\nb\r\n"},
      {"markers ending in several CRs are recognised", "# BEGIN TALLYLOCK v1\r\r\n# END TALLYLOCK v1\r\r\n", {},
       ""},
      {"missing last LF gets one before the section", "127.0.0.1 localhost", {"news.example"},
       "127.0.0.1 localhost\n" + kNewsSection},
      {"missing last LF stays missing without names", "127.0.0.1 localhost", {}, "127.0.0.1 localhost"},
      {"last line CR without LF gets an LF", "a\r", {"news.example"}, "a\r\n" + kNewsSection},
      {"section in the middle removed", "a\n" + kOldSection + "b\n", {}, "a\nb\n"},
      {"section in the middle moves to the end", "a\n" + kOldSection + "b\n", {"news.example"},
       "a\nb\n" + kNewsSection},
      {"section replaced at the end", "a\n" + kOldSection, {"news.example"}, "a\n" + kNewsSection},
      {"END without LF at the end of the file", "a\n# BEGIN TALLYLOCK v1\n# END TALLYLOCK v1", {}, "a\n"},
      {"line after a section without LF", "a\n" + kOldSection + "b", {"news.example"}, "a\nb\n" + kNewsSection},
      {"unchanged section stays byte for byte", "a\n" + kNewsSection, {"news.example"}, "a\n" + kNewsSection},
      {"look-alike markers are ordinary text",
       "# BEGIN TALLYLOCK v1 \n# begin tallylock v1\n #END TALLYLOCK v1\n# END TALLYLOCK v2\n", {},
       "# BEGIN TALLYLOCK v1 \n# begin tallylock v1\n #END TALLYLOCK v1\n# END TALLYLOCK v2\n"},
      {"www form added, names sorted by bytes", "", {"zoo.example", "news.example"},
       "# BEGIN TALLYLOCK v1\n"
       "0.0.0.0 news.example\n::1 news.example\n"
       "0.0.0.0 www.news.example\n::1 www.news.example\n"
       "0.0.0.0 www.zoo.example\n::1 www.zoo.example\n"
       "0.0.0.0 zoo.example\n::1 zoo.example\n"
       "# END TALLYLOCK v1\n"},
      {"a www entry blocks only itself", "", {"www.news.example"},
       "# BEGIN TALLYLOCK v1\n0.0.0.0 www.news.example\n::1 www.news.example\n# END TALLYLOCK v1\n"},
      {"an entry and its www form give each name once", "", {"www.news.example", "news.example", "news.example"},
       kNewsSection},
      {"names written as given, capitals sort first", "", {"Zoo.example"},
       "# BEGIN TALLYLOCK v1\n0.0.0.0 Zoo.example\n::1 Zoo.example\n"
       "0.0.0.0 www.Zoo.example\n::1 www.Zoo.example\n# END TALLYLOCK v1\n"},
      {"a WWW. prefix in capitals is not the www form", "", {"WWW.news.example"},
       "# BEGIN TALLYLOCK v1\n0.0.0.0 WWW.news.example\n::1 WWW.news.example\n"
       "0.0.0.0 www.WWW.news.example\n::1 www.WWW.news.example\n# END TALLYLOCK v1\n"},
      {"a 63-byte label passes", "", {longest_label + ".example"},
       "# BEGIN TALLYLOCK v1\n0.0.0.0 " + longest_label + ".example\n::1 " + longest_label +
           ".example\n0.0.0.0 www." + longest_label + ".example\n::1 www." + longest_label +
           ".example\n# END TALLYLOCK v1\n"},
      {"IPv4 address", "a\n", {"192.0.2.1"}, kInvalid, true},
      {"IPv6 address", "a\n", {"2001:db8::1"}, kInvalid, true},
      {"no dot", "a\n", {"example"}, kInvalid, true},
      {"localhost", "a\n", {"localhost"}, kInvalid, true},
      {"64-byte label", "a\n", {long_label + ".example"}, kInvalid, true},
      {"label starting with a hyphen", "a\n", {"-news.example"}, kInvalid, true},
      {"label ending with a hyphen", "a\n", {"news-.example"}, kInvalid, true},
      {"trailing dot", "a\n", {"news.example."}, kInvalid, true},
      {"wildcard", "a\n", {"*.news.example"}, kInvalid, true},
      {"URL", "a\n", {"https://news.example"}, kInvalid, true},
      {"empty name", "a\n", {""}, kInvalid, true},
      {"surrounding space is not trimmed", "a\n", {" news.example"}, kInvalid, true},
      {"one bad name stops the whole list", "a\n", {"news.example", "bad_name.example"}, kInvalid, true},
      {"END without BEGIN", "a\n# END TALLYLOCK v1\n", {"news.example"}, kDamaged, true},
      {"END without BEGIN, removing", "a\n# END TALLYLOCK v1\n", {}, kDamaged, true},
      {"second BEGIN after a complete section", kOldSection + "# BEGIN TALLYLOCK v1\n# END TALLYLOCK v1\n",
       {"news.example"}, kDamaged, true},
      {"second BEGIN after a complete section, removing",
       kOldSection + "# BEGIN TALLYLOCK v1\n# END TALLYLOCK v1\n", {}, kDamaged, true},
      {"BEGIN inside the section", "# BEGIN TALLYLOCK v1\n# BEGIN TALLYLOCK v1\n# END TALLYLOCK v1\n",
       {"news.example"}, kDamaged, true},
      {"BEGIN inside the section, removing", "# BEGIN TALLYLOCK v1\n# BEGIN TALLYLOCK v1\n# END TALLYLOCK v1\n",
       {}, kDamaged, true},
      {"stray END after a section", kOldSection + "# END TALLYLOCK v1\n", {}, kDamaged, true},
      {"BEGIN without END", "a\n# BEGIN TALLYLOCK v1\n0.0.0.0 old.example\n", {"news.example"}, kMissingEnd, true},
      {"BEGIN without END, removing", "a\n# BEGIN TALLYLOCK v1\n0.0.0.0 old.example\n", {}, kMissingEnd, true},
      {"damaged markers win over a bad name", "# END TALLYLOCK v1\n", {"192.0.2.1"}, kDamaged, true},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(label(c));
    const Result<std::string> result = rewrite_hosts(c.text, c.names);
    if (c.fails) {
      // Prints the text that came out when a row should have failed, since no error exists to show
      // then.
      ASSERT_FALSE(result.ok()) << "gave: " << *result;
      EXPECT_EQ(result.error(), c.expected);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(RewriteHosts, AddingThenRemovingKeepsTheUserFileAndTheAddedLineFeed) {
  // Mixes CR LF with a last line that has no line end, which is the one place where adding a
  // section must touch the user's text.
  const std::string user = "127.0.0.1 localhost\r\n# mine\r\n10.0.0.2 nas.lan";
  const Result<std::string> blocked = rewrite_hosts(user, {"news.example", "zoo.example"});
  ASSERT_TRUE(blocked.ok()) << blocked.error();
  const Result<std::string> restored = rewrite_hosts(*blocked, {});
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Removal cannot tell the added LF from one the user typed, so the file comes back one byte
  // longer than it was.
  EXPECT_EQ(*restored, user + "\n");
  const Result<std::string> again = rewrite_hosts(*restored, {});
  ASSERT_TRUE(again.ok());
  // A second removal changes nothing. The blocker relies on this: equal text means there is
  // nothing to write, so repeated refreshes do not touch the file.
  EXPECT_EQ(*again, *restored);
}

// The hosts file and the backup in memory, with a switch for every failure
// the blocker must report and a count of what it did. A file has a stamp
// only when a test gives it one; without one it is read on every call.
class MemoryHostsFiles final : public HostsFileAccess {
 public:
  // A path without an entry is a file that does not exist.
  std::map<Path, std::string> files;
  std::map<Path, FileStamp> stamps;
  std::int64_t now = 0;
  // One switch for each step that can fail. A set value is the error text of that step, and it
  // stays in force until the test clears it.
  std::optional<std::string> read_error, open_error, reread_error, backup_error, overwrite_error;
  std::function<void()> on_open;  // another program at work between the reads
  // Counts calls of read_file, failed ones included. The second read through an open handle is not
  // counted, so this number tells how often the blocker looked at the file afresh.
  int reads = 0;
  int opens = 0;
  // Counts attempts, as `overwrites` does, so a test can tell a step that failed from one that was
  // never tried.
  int backups = 0;
  int overwrites = 0;

  Result<std::string> read_file(const Path& path) override {
    ++reads;
    if (read_error) return fail(*read_error);
    const auto found = files.find(path);
    if (found == files.end()) return fail("No such file or directory (os error 2)");
    return found->second;
  }

  Result<FileStamp> stamp(const Path& path) override {
    const auto found = stamps.find(path);
    // A missing stamp is an error and not an empty stamp, since two empty stamps would compare
    // equal and make the file look unchanged.
    if (found == stamps.end()) return fail("No stamp (os error 5)");
    return found->second;
  }

  std::int64_t now_ns() override { return now; }

  Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) override {
    ++opens;
    if (open_error) return fail(*open_error);
    // Runs after the blocker's first read and before the handle's read_all, which is the gap in
    // which another program's edit must be noticed. An open that was refused does not get here.
    if (on_open) on_open();
    // Made into a pointer to the interface first, so that Result receives exactly the type it
    // holds.
    return std::unique_ptr<OpenHostsFile>(std::make_unique<Handle>(*this, path));
  }

  bool exists(const Path& path) override { return files.count(path) != 0; }

  Status create_new_flushed(const Path& path, std::string_view bytes) override {
    ++backups;
    if (backup_error) return fail(*backup_error);
    // Refuses an existing file as an exclusive create does, so a blocker that tried to replace a
    // backup would get an error here.
    if (files.count(path) != 0) return fail("File exists (os error 17)");
    files[path] = std::string(bytes);
    return Status::success();
  }

 private:
  // The handle works on the owner's map and keeps no copy, so read_all sees edits made since the
  // first read. It refers to its owner and must not outlive it.
  class Handle final : public OpenHostsFile {
   public:
    Handle(MemoryHostsFiles& owner, Path path) : owner_(owner), path_(std::move(path)) {}
    Result<std::string> read_all() override {
      if (owner_.reread_error) return fail(*owner_.reread_error);
      // Throws if the file is gone. The blocker opens a file after it has had its text, so the
      // entry is there.
      return owner_.files.at(path_);
    }
    Status overwrite(std::string_view bytes) override {
      ++owner_.overwrites;
      // A failed write leaves the old text as it was, so the fake does not imitate a file cut off
      // halfway.
      if (owner_.overwrite_error) return fail(*owner_.overwrite_error);
      owner_.files[path_] = std::string(bytes);
      return Status::success();
    }

   private:
    MemoryHostsFiles& owner_;
    Path path_;
  };
};

// A blocker on two fixed paths with no helper. No stamps are set, so each call of apply reads the
// file anew unless a derived fixture adds them.
class HostsApply : public ::testing::Test {
 protected:
  HostsApply() {
    auto files = std::make_unique<MemoryHostsFiles>();
    // Taken before the move, as `files` is empty afterwards. The pointer holds for as long as
    // blocker_ owns the object.
    files_ = files.get();
    blocker_ = std::make_unique<HostsBlocker>(std::move(files), kHosts, kBackup);
  }

  // Creates an empty entry when there is none, so merely calling this makes the hosts file exist.
  std::string& hosts() { return files_->files[kHosts]; }

  const Path kHosts = "/sys/etc/hosts";
  const Path kBackup = "/config/hosts.before-tallylock.txt";
  const Names kSites = {"news.example"};
  MemoryHostsFiles* files_ = nullptr;
  std::unique_ptr<HostsBlocker> blocker_;
};

TEST_F(HostsApply, SuccessTextsFollowTheListAndTheFlag) {
  struct Case {
    bool active;
    Names sites;
    const char* text;
  };
  const Case cases[] = {
      {true, {}, kNoSites},
      {false, {}, kNoSites},
      {true, {"news.example"}, kBlocking},
      {false, {"news.example"}, kUnblocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The file is put back for each row, but the blocker stays the same, so the rows also show
    // that one call leaves nothing behind that changes the next.
    hosts() = "127.0.0.1 localhost\n";
    const BlockerOutcome outcome = blocker_->apply(c.active, c.sites);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, c.text);
    // A section is wanted when blocking is on and there is something to block; the other three
    // rows must leave the user's line alone.
    const bool section_expected = c.active && !c.sites.empty();
    EXPECT_EQ(hosts(), section_expected ? "127.0.0.1 localhost\n" + kNewsSection : "127.0.0.1 localhost\n");
  }
}

TEST_F(HostsApply, FirstWriteBacksUpTheOriginalOnceAndNeverAgain) {
  hosts() = "127.0.0.1 localhost\n";
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(files_->files.at(kBackup), "127.0.0.1 localhost\n");
  EXPECT_EQ(blocker_->apply(false, kSites).text, kUnblocked);
  EXPECT_EQ(blocker_->apply(true, {"zoo.example"}).text, kBlocking);
  // Three writes took place: section in, section out, another section in. Only the first made a
  // backup, which therefore still holds the text from before the program touched the file.
  EXPECT_EQ(files_->backups, 1);
  EXPECT_EQ(files_->overwrites, 3);
  EXPECT_EQ(files_->files.at(kBackup), "127.0.0.1 localhost\n");
}

TEST_F(HostsApply, SteadyStateOpensNothingForWriting) {
  hosts() = "127.0.0.1 localhost\n" + kNewsSection;
  // Any attempt to open the file for writing would now fail, so the success texts below prove that
  // none was made.
  files_->open_error = "Permission denied (os error 13)";
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  // Without a section, neither a flag that is off nor an empty list has anything to take out, so
  // both calls end after the read.
  hosts() = "127.0.0.1 localhost\n";
  EXPECT_EQ(blocker_->apply(false, kSites).text, kUnblocked);
  EXPECT_EQ(blocker_->apply(true, {}).text, kNoSites);
  EXPECT_EQ(files_->opens, 0);
  EXPECT_EQ(files_->backups, 0);
  EXPECT_EQ(files_->files.count(kBackup), 0u);
}

// Runs each failure through one blocker. Errors of reading get a prefix, a refused open is
// replaced by advice that drops the system's text, and errors of the second read and the backup
// are passed on unchanged.
TEST_F(HostsApply, FailureTexts) {
  struct Case {
    const char* name;
    std::function<void(MemoryHostsFiles&)> arrange;
    bool active;
    Names sites;
    std::string text;
  };
  const std::string user = "127.0.0.1 localhost\n";
  const std::string os_error = "Read-only file system (os error 30)";
  const Case cases[] = {
      {"read failure", [](auto& f) { f.read_error = "Permission denied (os error 13)"; }, true, kSites,
       "Could not read hosts file: Permission denied (os error 13)"},
      {"missing file", [](auto& f) { f.files.clear(); }, true, kSites,
       "Could not read hosts file: No such file or directory (os error 2)"},
      {"no right to add", [&](auto& f) { f.open_error = os_error; }, true, kSites, kCannotAdd},
      {"no right to remove",
       [&](auto& f) {
         // The section has to be there first: with nothing to remove, the blocker would not open
         // the file and the refusal would never occur.
         f.files[kHosts] = user + kNewsSection;
         f.open_error = os_error;
       },
       false, kSites, kCannotRemove},
      {"no right to remove because the list is empty",
       [&](auto& f) {
         // Blocking is on here, but an empty list means that the section has to go, so the text
         // for removing applies and not the one for adding.
         f.files[kHosts] = user + kNewsSection;
         f.open_error = os_error;
       },
       true, {}, kCannotRemove},
      {"second read fails alone", [](auto& f) { f.reread_error = "Input/output error (os error 5)"; }, true, kSites,
       "Input/output error (os error 5)"},
      {"changed between the reads", [this](auto& f) { f.on_open = [&f, this] { f.files[kHosts] += "# edit\n"; }; },
       true, kSites, "Hosts file changed; will retry shortly."},
      {"backup cannot be made", [](auto& f) { f.backup_error = "No space left on device (os error 28)"; }, true,
       kSites, "No space left on device (os error 28)"},
      {"damaged markers", [this](auto& f) { f.files[kHosts] = "# END TALLYLOCK v1\n"; }, false, kSites, kDamaged},
      {"missing end", [this](auto& f) { f.files[kHosts] = "# BEGIN TALLYLOCK v1\n"; }, false, kSites, kMissingEnd},
      {"invalid name", [](auto&) {}, true, {"news.example", "192.0.2.1"}, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so a backup from an earlier row is gone as well.
    files_->files = {{kHosts, user}};
    // The switches outlive a row and would decide the next one. overwrite_error is left out
    // because no row sets it.
    files_->read_error = files_->open_error = files_->reread_error = files_->backup_error = std::nullopt;
    files_->on_open = nullptr;
    // Comes after the reset and before the copy taken for comparison, so `before` includes
    // whatever the row put into the files.
    c.arrange(*files_);
    const auto before = files_->files;
    const BlockerOutcome outcome = blocker_->apply(c.active, c.sites);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, c.text);
    if (files_->on_open) continue;  // the other program changed the file on purpose
    EXPECT_EQ(files_->files, before) << "neither the hosts file nor the backup may change";
  }
}

TEST_F(HostsApply, FailedWriteNamesTheBackupForRecovery) {
  hosts() = "127.0.0.1 localhost\n";
  files_->overwrite_error = "No space left on device (os error 28)";
  const BlockerOutcome outcome = blocker_->apply(true, kSites);
  EXPECT_FALSE(outcome.ok);
  // The text gives the path of the backup because a write that broke off may leave the hosts file
  // incomplete. Failures at earlier steps have not touched the file and do not mention it.
  EXPECT_EQ(outcome.text, "Hosts update failed: No space left on device (os error 28). Emergency recovery: " +
                              display_path(kBackup));
  // The backup is made before the overwrite, so the path in the message leads to a file that
  // exists.
  EXPECT_EQ(files_->files.at(kBackup), "127.0.0.1 localhost\n");
}

TEST_F(HostsApply, ChangedBetweenReadsWritesNeitherFileNorBackup) {
  hosts() = "127.0.0.1 localhost\n";
  // Appends a line as soon as the blocker opens the file, so the second read differs from the text
  // on which the new one was based. Writing that would wipe out the line.
  files_->on_open = [this] { hosts() += "10.0.0.2 nas.lan\n"; };
  EXPECT_EQ(blocker_->apply(true, kSites).text, "Hosts file changed; will retry shortly.");
  EXPECT_EQ(hosts(), "127.0.0.1 localhost\n10.0.0.2 nas.lan\n");
  // The two reads are compared before the backup is made, so giving up leaves no new file behind.
  EXPECT_EQ(files_->backups, 0);
  EXPECT_EQ(files_->overwrites, 0);

  // The next refresh is the retry and keeps the other program's edit.
  files_->on_open = nullptr;
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(hosts(), "127.0.0.1 localhost\n10.0.0.2 nas.lan\n" + kNewsSection);
}

TEST_F(HostsApply, FailedBackupLeavesTheHostsFileAlone) {
  hosts() = "127.0.0.1 localhost\n";
  files_->backup_error = "Permission denied (os error 13)";
  EXPECT_EQ(blocker_->apply(true, kSites).text, "Permission denied (os error 13)");
  // The first change depends on the backup: if it cannot be made, there is no write, as the user's
  // text could not be brought back.
  EXPECT_EQ(files_->overwrites, 0);
  EXPECT_EQ(hosts(), "127.0.0.1 localhost\n");
}

TEST_F(HostsApply, ExistingBackupIsNeverOverwritten) {
  hosts() = "127.0.0.1 localhost\n";
  files_->files[kBackup] = "something else entirely";
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  // The blocker asks whether a backup exists and does not even try to create one. It does not look
  // at the content, so any file at that path counts.
  EXPECT_EQ(files_->backups, 0);
  EXPECT_EQ(files_->files.at(kBackup), "something else entirely");
}

// Each text breaks the encoding in a different way. The check belongs to the read, so it is
// reported as a read failure, even though the bytes lie outside the section.
TEST_F(HostsApply, InvalidUtf8IsNeverWritten) {
  const std::string bad_texts[] = {
      "127.0.0.1 localhost\n# caf\xE9\n",       // Latin-1
      "# \xC0\xAF overlong\n",                  // overlong '/'
      "# \xED\xA0\x80 surrogate\n",             // U+D800
      "# \xF4\x90\x80\x80 beyond U+10FFFF\n",   // too large
      "# cut \xE2\x82",                         // truncated at the end
  };
  for (const std::string& bad : bad_texts) {
    SCOPED_TRACE(bad);
    hosts() = bad;
    const BlockerOutcome outcome = blocker_->apply(true, kSites);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Could not read hosts file: stream did not contain valid UTF-8");
    EXPECT_EQ(hosts(), bad);
  }
  // Counted over all five texts: each was refused before the file was opened for writing.
  EXPECT_EQ(files_->opens, 0);
}

// Characters of two, three and four bytes pass through unchanged, so the check rejects broken
// sequences and not everything beyond ASCII.
TEST_F(HostsApply, ValidUtf8OutsideTheSectionIsKept) {
  hosts() = "# caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n";
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(hosts(), "# caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n" + kNewsSection);
}

// --- the steady state: a file whose stamp has not moved is not read again ---

constexpr std::int64_t kSecond = 1'000'000'000;

// Gives the hosts file a stamp, so the blocker may remember its text. The stamp is separate from
// the content: changing hosts() alone leaves it as it was, and a test must move it to show an
// edit.
class HostsSteadyState : public HostsApply {
 protected:
  // The user's file with the section in place, last changed an hour before
  // the clock's now.
  HostsSteadyState() {
    hosts() = kUser + kNewsSection;
    files_->now = kNow;
    // In order: volume, file, size, modification time and status change time. Both times lie an
    // hour back, far enough for the stamp to be relied on.
    files_->stamps[kHosts] = {7, 42, hosts().size(), kNow - 3600 * kSecond, kNow - 3600 * kSecond};
  }

  // Another program's edit that keeps the size: the section becomes a
  // comment of the same length, so the sites are no longer blocked.
  void take_section_out_behind_its_back() { hosts() = kUser + kSameSizeComment; }

  const std::string kUser = "127.0.0.1 localhost\n";
  // The section has 124 bytes: one "#", 122 dashes and the LF come to 124 as well. An equal size
  // matters because otherwise the size alone would give the edit away.
  const std::string kSameSizeComment = "#" + std::string(kNewsSection.size() - 2, '-') + "\n";
  // 1.8e18 ns fits into 64 signed bits, with room for the hour subtracted and the minute added in
  // these tests.
  const std::int64_t kNow = 1'800'000'000 * kSecond;
};

TEST_F(HostsSteadyState, AnUnchangedFileIsReadOnceAndThenOnlyLookedAt) {
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
    // Moves the clock but not the stamp: the remembered text does not expire with time, only with
    // a change of the file.
    files_->now += 2 * kSecond;
  }
  EXPECT_EQ(files_->reads, 1);
  EXPECT_EQ(files_->opens, 0);
  // The remembered text still decides what to write: the gate opening takes
  // the section out without another read first.
  EXPECT_EQ(blocker_->apply(false, kSites).text, kUnblocked);
  EXPECT_EQ(hosts(), kUser);
  // Still one, although the file was written. The comparison before the write goes through the
  // open handle, which this count leaves out.
  EXPECT_EQ(files_->reads, 1);
}

// After the first row, each row moves a single part of the stamp, so leaving any of these parts
// out of the comparison would fail a row. The modification time alone is not enough, since
// programs can set it back.
TEST_F(HostsSteadyState, AFileChangedBehindItsBackIsReadAgainAndTheSectionRestored) {
  struct Case {
    const char* name;
    std::function<void(FileStamp&)> change;  // how the stamp moved with the edit
  };
  const Case cases[] = {
      {"same size, later modification time", [&](FileStamp& s) { s.modifiedNs = s.changedNs = kNow; }},
      {"same size, modification time set back, later status change", [&](FileStamp& s) { s.changedNs = kNow; }},
      {"same size and times, another file moved over it", [&](FileStamp& s) { s.file = 43; }},
      {"same size and times, on another volume", [&](FileStamp& s) { s.volume = 8; }},
      {"another size", [&](FileStamp& s) { s.size += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts() = kUser + kNewsSection;
    files_->stamps[kHosts] = {7, 42, hosts().size(), kNow - 3600 * kSecond, kNow - 3600 * kSecond};
    files_->now = kNow;
    files_->reads = 0;
    // Makes the blocker remember the text under the old stamp. The row before ended with a write,
    // after which nothing is remembered, so this is read number one.
    ASSERT_EQ(blocker_->apply(true, kSites).text, kBlocking);

    take_section_out_behind_its_back();
    c.change(files_->stamps[kHosts]);
    files_->now += 2 * kSecond;
    EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
    // One read to remember the text and one because the stamp moved. Without the second, the
    // blocker would report blocking while the section was gone.
    EXPECT_EQ(files_->reads, 2);
    // The dashes are an ordinary comment to rewrite_hosts, so they stay and the section is added
    // after them.
    EXPECT_EQ(hosts(), kUser + kSameSizeComment + kNewsSection);
  }
}

// Two edits closer together than the file system's time steps can leave the
// same stamp. A stamp taken within 2 s of the file's last change therefore
// vouches for nothing: the next call reads again, whatever the stamp says.
TEST_F(HostsSteadyState, AStampTooCloseToTheLastChangeIsNotTrusted) {
  // One second before the clock's now, inside the margin of 2 s, so the text read by the next call
  // is not kept for later.
  files_->stamps[kHosts].modifiedNs = kNow - kSecond;
  ASSERT_EQ(blocker_->apply(true, kSites).text, kBlocking);

  take_section_out_behind_its_back();  // within the same time step: the stamp stays
  // The change is now 3 s old, but that does not help: what counts is its age when the stamp was
  // taken, and then it was 1 s.
  files_->now += 2 * kSecond;
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(files_->reads, 2);
  EXPECT_EQ(hosts(), kUser + kSameSizeComment + kNewsSection);

  // A status change just as close counts the same way, and so does a change
  // dated after the clock's now (a clock set back).
  for (std::int64_t changed : {files_->now - kSecond / 2, files_->now + 60 * kSecond}) {
    FileStamp& stamp = files_->stamps[kHosts];
    // The modification time is an hour old in both rounds, so the status change time alone
    // decides: half a second ago, then a minute ahead of the clock.
    stamp = {7, 42, hosts().size(), kNow - 3600 * kSecond, changed};
    const int reads = files_->reads;
    (void)blocker_->apply(true, kSites);
    (void)blocker_->apply(true, kSites);
    // Two calls and two reads: the first call did not remember its text for the second.
    EXPECT_EQ(files_->reads, reads + 2);
  }
}

TEST_F(HostsSteadyState, OwnWritesAndFailuresAreFollowedByAFreshRead) {
  // Its own write changes the file: the next call reads what is there now.
  EXPECT_EQ(blocker_->apply(true, {"zoo.example"}).text, kBlocking);
  EXPECT_EQ(files_->overwrites, 1);
  EXPECT_EQ(blocker_->apply(true, {"zoo.example"}).text, kBlocking);
  // The fake does not move the stamp when it is written to, so an equal stamp would have allowed
  // the old text to be used. The second read shows that the blocker forgets the text after its own
  // write.
  EXPECT_EQ(files_->reads, 2);

  // A file whose stamp cannot be had is read every time.
  files_->stamps.clear();
  (void)blocker_->apply(true, {"zoo.example"});
  (void)blocker_->apply(true, {"zoo.example"});
  EXPECT_EQ(files_->reads, 4);

  // A failed read is not remembered as a text.
  files_->stamps[kHosts] = {7, 42, hosts().size(), kNow - 3600 * kSecond, kNow - 3600 * kSecond};
  // The stamp is old enough again, so the failed read could be mistaken for a known text if the
  // blocker stored it.
  files_->read_error = "Permission denied (os error 13)";
  EXPECT_EQ(blocker_->apply(true, {"zoo.example"}).text, "Could not read hosts file: Permission denied (os error 13)");
  files_->read_error.reset();
  EXPECT_EQ(blocker_->apply(true, {"zoo.example"}).text, kBlocking);
  // Four from before, the failed one and the one after it, which had to go to the file.
  EXPECT_EQ(files_->reads, 6);
}

}  // namespace
}  // namespace kinetta

namespace kinetta {
namespace {

// The privileged helper as the blocker sees it: the requests it was given,
// and either an answer or a refusal to run (the user dismissed the prompt).
class RecordingHelper final : public HostsHelper {
 public:
  std::vector<std::string> requests;
  // An answer is a status word, a tab, a detail that may be empty and a line feed. No value at all
  // means that the helper did not run.
  std::optional<std::string> answer = "written\t\n";
  std::function<void()> on_run;

  std::optional<std::string> run(std::string_view request) override {
    // Stored as a string of its own, since the view need not outlive the call.
    requests.emplace_back(request);
    // The fake writes nothing itself. A test that needs the helper's effect on the hosts file
    // supplies it here, before the answer goes back.
    if (on_run) on_run();
    return answer;
  }
};

// A hosts file the app may read but not write, and an installed helper.
class HostsThroughHelper : public ::testing::Test {
 protected:
  HostsThroughHelper() {
    auto files = std::make_unique<MemoryHostsFiles>();
    files_ = files.get();
    auto helper = std::make_unique<RecordingHelper>();
    helper_ = helper.get();
    blocker_ = std::make_unique<HostsBlocker>(std::move(files), kHosts, kBackup, std::move(helper));
    files_->files[kHosts] = kUser;
    // Stays set, so a direct write fails each time and the helper is the one way left to change
    // the file.
    files_->open_error = "Permission denied (os error 13)";
  }

  // Grants the right as the service does: the question, its answer, the end.
  Status grant(bool active, const Names& sites) {
    // Three steps: prepare_grant gives a question, calling it runs the helper, and finish_grant
    // takes in the answer. The question is separate from the blocker's own methods, so the wait
    // for the user is a step of its own.
    Result<GrantQuestion> question = blocker_->prepare_grant(active, sites);
    if (!question) return fail(question.error());
    return blocker_->finish_grant((*question)());
  }

  const Path kHosts = "/etc/hosts";
  const Path kBackup = "/config/hosts.before-tallylock.txt";
  const std::string kUser = "127.0.0.1 localhost\n";
  const Names kSites = {"news.example"};
  MemoryHostsFiles* files_ = nullptr;
  RecordingHelper* helper_ = nullptr;
  std::unique_ptr<HostsBlocker> blocker_;
};

TEST_F(HostsThroughHelper, NothingToGrantUntilAWriteIsRefused) {
  // Having a helper is not enough: a grant is offered after a write that was needed has been
  // refused.
  EXPECT_FALSE(blocker_->can_grant());
  // Unlocked with no section: nothing to write, nothing to grant.
  EXPECT_EQ(blocker_->apply(false, kSites).text, kUnblocked);
  EXPECT_FALSE(blocker_->can_grant());

  EXPECT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  EXPECT_TRUE(blocker_->can_grant());
  EXPECT_TRUE(helper_->requests.empty()) << "the helper is not asked before the user grants it";
  // The open was refused before the backup step, so no backup exists yet.
  EXPECT_EQ(files_->files.count(kBackup), 0u);
}

TEST_F(HostsThroughHelper, TheGrantRunsTheHelperOnceAndLaterWritesGoThroughIt) {
  // The refused write has to come first, as it is what makes the grant available.
  ASSERT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  ASSERT_TRUE(grant(true, kSites).ok());
  EXPECT_FALSE(blocker_->can_grant());
  ASSERT_EQ(helper_->requests.size(), 1u);
  EXPECT_EQ(helper_->requests[0], "kinetta-hosts-request 1\nnews.example\n");
  // The backup holds the file as it was before the helper's first change.
  EXPECT_EQ(files_->files[kBackup], kUser);

  // The helper wrote the section (as the fake says); the app reads it back.
  files_->files[kHosts] = kUser + kNewsSection;
  // The file now holds the wanted text, so apply finds nothing to change.
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(helper_->requests.size(), 1u) << "nothing to change: the helper is not run";

  // Unlocking takes the section out through the helper, with no names.
  helper_->on_run = [this] { files_->files[kHosts] = kUser; };
  EXPECT_EQ(blocker_->apply(false, kSites).text, kUnblocked);
  ASSERT_EQ(helper_->requests.size(), 2u);
  // The heading alone means an empty list, and that is the request to take the section out.
  EXPECT_EQ(helper_->requests[1], "kinetta-hosts-request 1\n");
}

TEST_F(HostsThroughHelper, ARefusedGrantChangesNothingAndCanBeTriedAgain) {
  ASSERT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  helper_->answer = std::nullopt;
  const Status refused = grant(true, kSites);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kSiteGrantRefused);
  EXPECT_TRUE(blocker_->can_grant());
  EXPECT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  // The one request is that of the refused grant. The apply after it reported the lack of rights
  // without asking again, so a refresh loop cannot keep bringing up the prompt.
  EXPECT_EQ(helper_->requests.size(), 1u) << "a refused helper is not run again without the user";

  // Garbage from the helper counts as no answer.
  helper_->answer = "Error executing command as another user\n";
  EXPECT_FALSE(grant(true, kSites).ok());
  EXPECT_TRUE(blocker_->can_grant());
}

// Once granted, the helper's status words must lead to the same texts as a direct write, so the
// user cannot tell the two ways apart.
TEST_F(HostsThroughHelper, TheHelpersOutcomesReadAsTheBlockersOwn) {
  ASSERT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  ASSERT_TRUE(grant(true, kSites).ok());
  struct Case {
    std::string answer;
    std::string text;
  };
  // "written" and "unchanged" both mean that the section is in place. A detail after the tab is
  // used where the direct way would show the system's error, and dropped where a fixed text stands
  // instead.
  const Case cases[] = {
      {"written\t\n", kBlocking},
      {"unchanged\t\n", kBlocking},
      {"refused\tHosts marker is missing its end; no changes made.\n", kMissingEnd},
      {"read-failed\tstream did not contain valid UTF-8\n", "Could not read hosts file: stream did not contain valid UTF-8"},
      {"no-write-access\tRead-only file system (os error 30)\n", kCannotAdd},
      {"changed\t\n", "Hosts file changed; will retry shortly."},
      {"reread-failed\tInput/output error (os error 5)\n", "Input/output error (os error 5)"},
      {"write-failed\tNo space left on device (os error 28)\n",
       "Hosts update failed: No space left on device (os error 28). Emergency recovery: " + display_path(kBackup)},
      {"bad-request\tInvalid hostname; hosts not modified.\n", kInvalid},
  };
  // The fake never adds the section to the file, so each row still finds a change to make and
  // reaches the helper.
  for (const Case& c : cases) {
    helper_->answer = c.answer;
    EXPECT_EQ(blocker_->apply(true, kSites).text, c.text) << c.answer;
    // An answer, even one about a failure, shows that the helper runs, so the grant stands.
    // "no-write-access" gives the same text as a lost grant, and this flag is what tells them
    // apart.
    EXPECT_FALSE(blocker_->can_grant()) << c.answer;
  }
  // A helper that no longer runs (the right was taken back) asks for the grant again.
  helper_->answer = std::nullopt;
  EXPECT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  // No answer withdraws the grant, and the user can be asked again.
  EXPECT_TRUE(blocker_->can_grant());
}

TEST_F(HostsThroughHelper, AFileTheAppCanWriteNeverGoesThroughTheHelper) {
  // The direct write is tried first, so a helper that is installed but not needed stays idle.
  files_->open_error.reset();
  EXPECT_EQ(blocker_->apply(true, kSites).text, kBlocking);
  EXPECT_EQ(files_->files[kHosts], kUser + kNewsSection);
  EXPECT_FALSE(blocker_->can_grant());
  EXPECT_TRUE(helper_->requests.empty());
}

TEST_F(HostsThroughHelper, AnInvalidNameNeverReachesTheHelper) {
  ASSERT_EQ(blocker_->apply(true, kSites).text, kCannotAdd);
  ASSERT_TRUE(grant(true, kSites).ok());
  // Counted after the grant, which made a request of its own.
  const std::size_t asked = helper_->requests.size();
  // Not a name the settings would keep: a line break would start another line of the request.
  EXPECT_EQ(blocker_->apply(true, {"news.example\nevil.example"}).text, kInvalid);
  // The name is checked before a request is put together, so its second line never becomes an
  // entry of the list.
  EXPECT_EQ(helper_->requests.size(), asked);
}

TEST(HostsWithoutHelper, NeverOffersAGrant) {
  auto files = std::make_unique<MemoryHostsFiles>();
  files->files["/etc/hosts"] = "127.0.0.1 localhost\n";
  files->open_error = "Permission denied (os error 13)";
  // Built without the fourth argument, so there is nothing a grant could run.
  HostsBlocker blocker(std::move(files), "/etc/hosts", "/config/backup");
  EXPECT_EQ(blocker.apply(true, {"news.example"}).text, kCannotAdd);
  // The same refused write would offer a grant if a helper were present; here the advice in the
  // text is all the user gets.
  EXPECT_FALSE(blocker.can_grant());
}

}  // namespace
}  // namespace kinetta
