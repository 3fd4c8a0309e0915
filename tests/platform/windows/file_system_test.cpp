// The Win32 file system on real files in a temporary folder, and the link
// decision on made-up attributes (wine cannot create links or junctions).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/storage.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// GoogleTest builds a new fixture for each test, so every test starts in its own folder and can
// reuse names such as settings.json.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
};

// The reparse tags below are the documented values of the tags that matter.
constexpr DWORD kTagMountPoint = 0xA0000003;  // junctions and volume mount points
// Both link tags have bit 0x20000000 set, which Windows defines as the name surrogate bit: the
// entry stands for another path.
constexpr DWORD kTagSymlink = 0xA000000C;
constexpr DWORD kTagDedup = 0x80000013;
constexpr DWORD kTagAppExecLink = 0x8000001B;  // app execution aliases are files
constexpr DWORD kTagCloud = 0x9000001A;        // cloud placeholders hold real content
// Like the two tags above it, this one lacks the surrogate bit, so the entry counts as what it
// appears to be.
constexpr DWORD kTagWci = 0x80000018;          // container overlays

// One made-up pair of attributes and reparse tag, with the kind it must give.
struct KindCase {
  const char* what;
  DWORD attributes;
  DWORD tag;
  PathKind expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.what; }

class PathKindDecision : public ::testing::TestWithParam<KindCase> {};

// Two facts decide a link: the reparse attribute is set and the tag is a name surrogate. For a
// junction 0xA0000003 & 0x20000000 is not zero, so it is a Link even with the directory bit set.
// For a cloud folder 0x9000001A & 0x20000000 is zero, and the directory bit decides.
TEST_P(PathKindDecision, NameSurrogateReparsePointsAreLinks) {
  const KindCase& c = GetParam();
  EXPECT_EQ(platform::win32::path_kind_from(c.attributes, c.tag), c.expected) << c.what;
}

constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;

// Link rows cover folders and files, and extra attributes such as hidden or read-only must not
// change the outcome. Files that are not links come out as Other, as PathKind is used here.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathKindDecision,
    ::testing::Values(KindCase{"junction", kDir | kReparse, kTagMountPoint, PathKind::Link},
                      KindCase{"folder symlink", kDir | kReparse, kTagSymlink, PathKind::Link},
                      KindCase{"file symlink", FILE_ATTRIBUTE_ARCHIVE | kReparse, kTagSymlink, PathKind::Link},
                      KindCase{"hidden read-only junction", kDir | kReparse | FILE_ATTRIBUTE_HIDDEN |
                                                                FILE_ATTRIBUTE_READONLY,
                               kTagMountPoint, PathKind::Link},
                      KindCase{"cloud folder", kDir | kReparse, kTagCloud, PathKind::Directory},
                      KindCase{"container folder", kDir | kReparse, kTagWci, PathKind::Directory},
                      KindCase{"deduplicated file", kReparse, kTagDedup, PathKind::Other},
                      KindCase{"app execution alias", kReparse, kTagAppExecLink, PathKind::Other},
                      // Without the attribute the tag field means nothing.
                      KindCase{"folder with a stale tag", kDir, kTagSymlink, PathKind::Directory},
                      KindCase{"file with a stale tag", FILE_ATTRIBUTE_NORMAL, kTagMountPoint, PathKind::Other},
                      KindCase{"plain folder", kDir | FILE_ATTRIBUTE_READONLY, 0, PathKind::Directory},
                      KindCase{"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, PathKind::Other}));

TEST_F(WindowsFileSystemTest, AtomicWriteReplacesAnExistingFileAndLeavesNoTemporary) {
  const Path target = dir / "gate-state.json";
  // The old text has 47 bytes and the new record 45, so writing over it without truncation would
  // leave two stray bytes at the end.
  write_text(target, "old content that is longer than the new record\n");
  Json record = Json::object();
  record["cycle"] = "2026-03-14";
  record["locked"] = true;

  ASSERT_TRUE(write_json_atomic(*fs, target, record).ok());

  // This also pins the layout: two spaces of indentation, keys in this order and no line feed
  // after the closing brace.
  EXPECT_EQ(read_text(target), "{\n  \"cycle\": \"2026-03-14\",\n  \"locked\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "gate-state.json.tmp"));
}

TEST_F(WindowsFileSystemTest, AtomicWriteTruncatesAStaleTemporaryAndCreatesMissingFolders) {
  const Path target = dir.path() / "deleted" / "meanwhile" / "settings.json";
  std::filesystem::create_directories(target.parent_path());
  write_text(dir.path() / "deleted" / "meanwhile" / "settings.json.tmp", std::string(5000, 'x'));
  // This removes the stale temporary together with its folders, so the first write below only
  // tests that missing parents are created. The second one meets the temporary.
  std::filesystem::remove_all(dir / "deleted");

  ASSERT_TRUE(write_json_atomic(*fs, target, Json::object()).ok());
  EXPECT_EQ(read_text(target), "{}");

  // The new content is two bytes against 5000, so a temporary that was not truncated would show as
  // "[]" followed by x characters.
  write_text(dir.path() / "deleted" / "meanwhile" / "settings.json.tmp", std::string(5000, 'x'));
  ASSERT_TRUE(write_json_atomic(*fs, target, Json::array()).ok());
  EXPECT_EQ(read_text(target), "[]");
}

// Another program holding the target open without letting it be deleted
// (an editor, a virus scanner) makes the move fail; the old file stays.
TEST_F(WindowsFileSystemTest, ReplaceOverATargetHeldOpenFailsAndKeepsTheOldFile) {
  const Path target = dir / "settings.json";
  write_text(target, "{}");
  ASSERT_TRUE(fs->write_file_flushed(dir / "settings.json.tmp", "[]").ok());
  // The share mode lacks FILE_SHARE_DELETE. Others may still read and write the file, but Windows
  // refuses to delete it or to move another file over it while this handle is open.
  platform::win32::Handle holder(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());

  // The two halves of an atomic write are done by hand here, so the failure can only come from the
  // replacing step.
  const Status replaced = fs->replace_file(dir / "settings.json.tmp", target);
  holder.reset();

  ASSERT_FALSE(replaced.ok());
  // Only the form of the text is checked, since the code may be a sharing violation or access
  // denied.
  EXPECT_THAT(replaced.error(), HasSubstr(" (os error "));
  EXPECT_EQ(read_text(target), "{}");
  EXPECT_EQ(read_text(dir / "settings.json.tmp"), "[]");
}

// A scanner or indexer that holds a file for a moment delays the move; other
// failures, and one that outlasts the retries, fail with the system's text.
TEST(MoveWithRetry, PassingSharingFailuresAreTriedAgainOthersFailAtOnce) {
  struct Case {
    const char* what;
    // A script for the fake move: attempt n gets entry n, and the last entry also serves every
    // attempt after it.
    std::vector<DWORD> answers;  // one per attempt; the last repeats
    bool succeeds;
    std::size_t attempts;
  };
  // The retried errors are sharing violation, lock violation and access denied, and they may be
  // mixed. The full disk row shows that each answer is judged anew: the first failure is retried,
  // the second ends the run after two attempts. A file held for good is given up after eight.
  const Case cases[] = {
      {"at once", {ERROR_SUCCESS}, true, 1},
      {"after a sharing violation", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SUCCESS}, true, 3},
      {"after access denied", {ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION, ERROR_SUCCESS}, true, 3},
      {"held for good", {ERROR_SHARING_VIOLATION}, false, 8},
      {"a missing folder", {ERROR_PATH_NOT_FOUND}, false, 1},
      {"a full disk", {ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}, false, 2},
  };
  for (const Case& c : cases) {
    std::size_t attempts = 0;
    std::chrono::milliseconds waited{0};
    // The index is the count before the increment, capped at the last entry. With the single
    // answer of "held for good" it stays 0 for all eight calls, while attempts still ends at 8.
    const Status moved = platform::win32::move_with_retry(
        [&] { return c.answers[std::min(attempts++, c.answers.size() - 1)]; },
        [&](std::chrono::milliseconds pause) { waited += pause; });
    EXPECT_EQ(moved.ok(), c.succeeds) << c.what;
    EXPECT_EQ(attempts, c.attempts) << c.what;
    if (!c.succeeds) EXPECT_THAT(moved.error(), HasSubstr(" (os error ")) << c.what;
    // The pauses are only added up, never slept, so the test is quick and the bound applies to the
    // total a real caller would wait.
    EXPECT_LE(waited, std::chrono::milliseconds(1500)) << c.what << ": the caller may hold the service lock";
  }
}

// The same held target through the atomic write: it fails with the system's
// text, the old file stays, and so does the temporary copy, which the next
// write reuses.
TEST_F(WindowsFileSystemTest, AFailedAtomicWriteLeavesItsTemporaryFileForTheNextWrite) {
  const Path target = dir / "gate-state.json";
  write_text(target, "{}");
  // Sharing without FILE_SHARE_DELETE lets the temporary file be written but blocks the move onto
  // the target.
  platform::win32::Handle holder(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());

  const Status written = write_json_atomic(*fs, target, Json::array());
  holder.reset();

  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error(), HasSubstr(" (os error "));
  EXPECT_EQ(read_text(target), "{}");
  // The temporary already has the complete new content, which shows that the write got as far as
  // the move.
  EXPECT_EQ(read_text(dir / "gate-state.json.tmp"), "[]");

  // The same call succeeds once the handle is closed, and the move uses up the temporary.
  ASSERT_TRUE(write_json_atomic(*fs, target, Json::array()).ok());
  EXPECT_EQ(read_text(target), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "gate-state.json.tmp"));
}

TEST_F(WindowsFileSystemTest, WriteFlushedCreatesTruncatesAndReadsBack) {
  const Path file = dir / "data.bin";
  // The length is given because the text contains a zero byte, where a plain C string would end.
  // The seven bytes are a, 0, b, CR, LF, c and 0xFF, so text mode conversion or a UTF-8 check
  // would be noticed.
  const std::string binary("a\0b\r\nc\xff", 7);
  ASSERT_TRUE(fs->write_file_flushed(file, binary).ok());
  FileRead read = fs->read_file(file);
  ASSERT_EQ(read.outcome, FileRead::Outcome::Read);
  EXPECT_EQ(read.bytes, binary);

  // The file shrinks from seven bytes to one and then to none, and each read must show no rest of
  // the previous content.
  ASSERT_TRUE(fs->write_file_flushed(file, "z").ok());
  EXPECT_EQ(fs->read_file(file).bytes, "z");
  ASSERT_TRUE(fs->write_file_flushed(file, "").ok());
  read = fs->read_file(file);
  // An empty file is still a successful read; only the outcome tells it apart from a missing one,
  // not the bytes.
  EXPECT_EQ(read.outcome, FileRead::Outcome::Read);
  EXPECT_EQ(read.bytes, "");
}

TEST_F(WindowsFileSystemTest, MissingFilesAndFoldersAreMissingNotFailures) {
  EXPECT_EQ(fs->read_file(dir / "absent.json").outcome, FileRead::Outcome::Missing);
  // Windows reports a missing folder on the way with a different error code than a missing file,
  // and both have to map to Missing.
  EXPECT_EQ(fs->read_file(dir.path() / "no-folder" / "absent.json").outcome, FileRead::Outcome::Missing);

  auto exists = fs->exists(dir.path() / "no-folder" / "absent");
  // Absence is a normal answer, a Result that holds false. An error would mean that the question
  // could not be answered.
  ASSERT_TRUE(exists.ok()) << exists.error();
  EXPECT_FALSE(exists.value());
  auto kind = fs->kind_of(dir / "absent");
  ASSERT_TRUE(kind.ok()) << kind.error();
  EXPECT_EQ(kind.value(), PathKind::Missing);
}

TEST_F(WindowsFileSystemTest, ReadingAFolderAsAFileFailsWithAnOsErrorText) {
  std::filesystem::create_directory(dir / "folder");
  const FileRead read = fs->read_file(dir / "folder");
  ASSERT_EQ(read.outcome, FileRead::Outcome::Failed);
  // On failure the bytes field carries the error text in place of file content, so callers must
  // look at the outcome first.
  EXPECT_THAT(read.bytes, HasSubstr(" (os error "));
  EXPECT_THAT(read.bytes, EndsWith(")"));
}

TEST_F(WindowsFileSystemTest, CreateDirectoriesMakesEveryParentAndAcceptsAnExistingFolder) {
  const Path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(fs->create_directories(deep).ok());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // Repeating the call must succeed, so callers need not check whether the folder is already
  // there.
  EXPECT_TRUE(fs->create_directories(deep).ok());
  EXPECT_TRUE(fs->create_directories(dir.path()).ok());
}

TEST_F(WindowsFileSystemTest, CreateDirectoriesFailsWhereAFileStands) {
  write_text(dir / "file", "x");
  const Status at_file = fs->create_directories(dir / "file");
  ASSERT_FALSE(at_file.ok());
  // Code 183 is ERROR_ALREADY_EXISTS. Windows gives it for a file in the way as well as for a
  // folder, so the function has to tell the two apart to accept only the folder.
  EXPECT_THAT(at_file.error(), EndsWith(" (os error 183)"));

  const Status below_file = fs->create_directories(dir.path() / "file" / "sub");
  EXPECT_FALSE(below_file.ok());
}

TEST_F(WindowsFileSystemTest, CreateDirectoryMakesOneLevelAndRefusesAnExistingOne) {
  EXPECT_TRUE(fs->create_directory(dir / "one").ok());
  // Here an existing folder is an error, unlike with create_directories, so success means that
  // this call made the folder.
  const Status again = fs->create_directory(dir / "one");
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), EndsWith(" (os error 183)"));
  // The parent "two" does not exist, and this call must not create it on the way.
  EXPECT_FALSE(fs->create_directory(dir.path() / "two" / "three").ok());
}

TEST_F(WindowsFileSystemTest, ListsEntriesWithTheirKindsAndNonAsciiNames) {
  std::filesystem::create_directory(dir / "sub");
  write_text(dir / "settings.json", "{}");
  write_text(dir.path() / std::filesystem::path(u8"caf\u00e9-\u6771.json"), "{}");

  auto listed = fs->list_directory(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The map makes the comparison independent of the listing order, and its exact match would also
  // expose "." and ".." as extra entries.
  std::map<std::string, PathKind> kinds;
  for (const DirectoryEntry& entry : listed.value()) kinds[entry.name] = entry.kind;

  // Names come back as UTF-8 although Windows stores them as UTF-16: U+00E9 becomes c3 a9 and
  // U+6771 becomes e6 9d b1.
  const std::map<std::string, PathKind> expected = {{"sub", PathKind::Directory},
                                                    {"settings.json", PathKind::Other},
                                                    {"caf\xc3\xa9-\xe6\x9d\xb1.json", PathKind::Other}};
  EXPECT_EQ(kinds, expected);
}

TEST_F(WindowsFileSystemTest, ListingAnEmptyFolderGivesNothingAndAMissingOneFails) {
  std::filesystem::create_directory(dir / "empty");
  auto empty = fs->list_directory(dir / "empty");
  ASSERT_TRUE(empty.ok()) << empty.error();
  // No entries and no folder must stay distinguishable: the first is a successful empty list, the
  // second an error.
  EXPECT_TRUE(empty->empty());

  auto missing = fs->list_directory(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr(" (os error "));
}

// Complements the table of made-up attributes: here the attributes come from the file system
// itself.
TEST_F(WindowsFileSystemTest, KindsOfRealEntries) {
  std::filesystem::create_directory(dir / "folder");
  write_text(dir / "file", "x");
  EXPECT_EQ(fs->kind_of(dir / "folder").value(), PathKind::Directory);
  EXPECT_EQ(fs->kind_of(dir / "file").value(), PathKind::Other);
}

TEST_F(WindowsFileSystemTest, CopyKeepsContentAndReadOnlyAndRefusesAnExistingTarget) {
  write_text(dir / "source.json", "{\"a\":1}");
  // The attribute is taken off both files at the end of the test, because Windows refuses to
  // delete a read-only file.
  ASSERT_TRUE(::SetFileAttributesW((dir / "source.json").c_str(), FILE_ATTRIBUTE_READONLY));

  ASSERT_TRUE(fs->copy_file(dir / "source.json", dir / "copy.json").ok());
  EXPECT_EQ(read_text(dir / "copy.json"), "{\"a\":1}");
  // Only the read-only bit is tested, as the copy may carry other attributes such as archive.
  EXPECT_NE(::GetFileAttributesW((dir / "copy.json").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  write_text(dir / "taken.json", "mine");
  EXPECT_FALSE(fs->copy_file(dir / "source.json", dir / "taken.json").ok());
  EXPECT_EQ(read_text(dir / "taken.json"), "mine");
  ::SetFileAttributesW((dir / "source.json").c_str(), FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesW((dir / "copy.json").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileSystemTest, RenameMovesAFolderButNotOntoAnExistingOne) {
  std::filesystem::create_directories(dir.path() / "from" / "inner");
  write_text(dir.path() / "from" / "inner" / "f", "x");
  ASSERT_TRUE(fs->rename(dir / "from", dir / "to").ok());
  EXPECT_EQ(read_text(dir.path() / "to" / "inner" / "f"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));

  std::filesystem::create_directory(dir / "other");
  // Both are folders and "to" already has content, so the rename must neither merge nor replace;
  // the source has to remain.
  EXPECT_FALSE(fs->rename(dir / "other", dir / "to").ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "other"));
}

TEST_F(WindowsFileSystemTest, RemoveAllTakesReadOnlyFilesAndNestedFolders) {
  const Path tree = dir / "tree";
  std::filesystem::create_directories(tree / "a" / "b");
  write_text(tree / "top.json", "1");
  write_text(tree / "a" / "b" / "deep.json", "2");
  // The read-only file lies at the deepest level, so the attribute has to be dealt with during the
  // descent and not just at the top.
  ASSERT_TRUE(::SetFileAttributesW((tree / "a" / "b" / "deep.json").c_str(), FILE_ATTRIBUTE_READONLY));

  // Nothing is returned here, so the result can only be judged by looking at the disk afterwards.
  fs->remove_all(tree);

  EXPECT_FALSE(std::filesystem::exists(tree));
  fs->remove_all(dir / "never-there");  // nothing to do, no failure to report
}

TEST_F(WindowsFileSystemTest, ExistsSeesFilesAndFolders) {
  write_text(dir / "file", "x");
  EXPECT_TRUE(fs->exists(dir / "file").value());
  EXPECT_TRUE(fs->exists(dir.path()).value());
}

}  // namespace
}  // namespace kinetta
