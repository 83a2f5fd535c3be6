// Small-file reads and atomic replacement against a real file system.

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support/test_support.hpp"

namespace zelvane::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Small enough that one byte more, 65 in all, makes the "big" file below too large.
constexpr size_t kLimit = 64;

Result<std::optional<std::string>> read(const std::string& path,
                                        LinkPolicy links = LinkPolicy::kFollow) {
  return read_small_file(path, kLimit, links);
}

// Counts direct entries, names with a leading dot included, so a temporary file left beside the
// target shows up in the number.
size_t entries_in(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

// Sets both access and modification time one hour back, so that a file written a moment ago passes
// for an old leftover.
void make_old(const std::string& path) {
  timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(path.c_str(), an_hour_ago), 0);
}

TEST(ReadSmallFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  write_text(dir.file("small"), "content");
  write_text(dir.file("big"), std::string(kLimit + 1, 'x'));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("small"), dir.file("link"));

  EXPECT_EQ(read(dir.file("small"))->value(), "content");
  // A missing file is no error: the result is ok and holds an empty optional, unlike the refusals
  // below, which carry an error text.
  EXPECT_FALSE(read(dir.file("missing"))->has_value());
  EXPECT_EQ(read(dir.file("big")).error(), "larger than 64 bytes");
  // Would block for ever if the reader waited for a writer.
  EXPECT_EQ(read(dir.file("fifo")).error(), kNotRegularFile);
  EXPECT_EQ(read(dir.path()).error(), kNotRegularFile);
  EXPECT_EQ(read(dir.file("link"))->value(), "content");
  // The same link was read through just above under the default policy, so only the policy makes
  // the difference here.
  EXPECT_FALSE(read(dir.file("link"), LinkPolicy::kRefuse).ok());
}

TEST(ReplaceFileAtomically, ALinkStaysALinkAndItsTargetChanges) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("kept"));
  write_text(dir.file("kept/prefs.json"), "old");
  // The link's target is relative, so it has to be resolved against the folder of the link and not
  // the working directory of the test.
  std::filesystem::create_symlink("kept/prefs.json", dir.file("prefs.json"));

  ASSERT_TRUE(replace_file_atomically(dir.file("prefs.json"), "new", NewFileMode::kUserDefault));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("prefs.json")));
  EXPECT_EQ(read_text(dir.file("kept/prefs.json")), "new");
  // Only prefs.json may remain in the target's folder; a temporary left there by the replacement
  // would make this 2.
  EXPECT_EQ(entries_in(dir.file("kept")), 1u);
}

// The link names a file that does not exist yet. The replacement has to create that file, so the
// content is looked for under the target's own name.
TEST(ReplaceFileAtomically, ADanglingLinkGetsItsTargetCreated) {
  TempDir dir;
  std::filesystem::create_symlink(dir.file("target.json"), dir.file("link.json"));
  ASSERT_TRUE(replace_file_atomically(dir.file("link.json"), "made", NewFileMode::kUserDefault));
  EXPECT_EQ(read_text(dir.file("target.json")), "made");
}

TEST(ReplaceFileAtomically, PrivateFilesAreTheUsersAlone) {
  TempDir dir;
  ASSERT_TRUE(replace_file_atomically(dir.file("state.json"), "{}", NewFileMode::kPrivate));
  struct stat info;
  ASSERT_EQ(stat(dir.file("state.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Linux lists a process's open descriptors in this folder. The listing itself opens one, which is
// counted at every call, so two results can still be compared with each other.
size_t open_descriptors() {
  return entries_in("/proc/self/fd");
}

// Follows one reservation through both stages: until the commit the old content stays readable and
// a second file sits beside it; afterwards the new content is in place, that second file is gone
// and the mode is 0600.
TEST(ReservedReplacement, PutsTheContentInPlaceOnlyAtTheCommit) {
  TempDir dir;
  write_text(dir.file("state.json"), "old");

  auto reserved = ReservedReplacement::reserve(dir.file("state.json"), 64);
  ASSERT_TRUE(reserved.ok()) << reserved.error();
  EXPECT_EQ(read_text(dir.file("state.json")), "old");
  EXPECT_EQ(entries_in(dir.path()), 2u) << "the room is taken beside the file";

  ASSERT_TRUE(reserved->commit("new"));
  EXPECT_EQ(read_text(dir.file("state.json")), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);
  struct stat info;
  ASSERT_EQ(stat(dir.file("state.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReservedReplacement, MoreThanTheRoomTakenLeavesTheOldFile) {
  TempDir dir;
  write_text(dir.file("state.json"), "old");
  auto reserved = ReservedReplacement::reserve(dir.file("state.json"), 4);
  ASSERT_TRUE(reserved.ok()) << reserved.error();

  // "too long" is 8 bytes against the 4 reserved, so the commit has to fail without touching the
  // file.
  EXPECT_EQ(reserved->commit("too long").error(), "larger than the 4 bytes reserved");
  EXPECT_EQ(read_text(dir.file("state.json")), "old");
}

TEST(ReservedReplacement, ReservingInAFolderThatCannotTakeAFileFails) {
  TempDir dir;
  // The parent folder "missing" was never created, so the failure has to come from reserve
  // already, before there is anything to commit.
  EXPECT_FALSE(ReservedReplacement::reserve(dir.file("missing/state.json"), 4).ok());
}

// Each reservation holds a descriptor and a temporary file until its commit or its end.
TEST(ReservedReplacement, ManyReservationsLeaveNoDescriptorAndNoFileBehind) {
  TempDir dir;
  write_text(dir.file("state.json"), "0");
  // Taken before the first reservation, as the baseline for the count after the loop.
  const size_t descriptors = open_descriptors();
  for (int i = 1; i <= 500; ++i) {
    auto reserved = ReservedReplacement::reserve(dir.file("state.json"), 16);
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    // Even rounds commit and odd ones let the reservation go out of scope unused, so both ways of
    // ending are run 250 times. Round 500 is even, which is why the file holds "500" at the end.
    if (i % 2 == 0) {
      ASSERT_TRUE(reserved->commit(std::to_string(i)));
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(entries_in(dir.path()), 1u);
  EXPECT_EQ(read_text(dir.file("state.json")), "500");
}

// Each leftover differs from the removable one in a single respect: new222 has the right name but
// is fresh, old333 is old but belongs to another file. Only old111 meets both conditions, and
// prefs.json itself has to survive.
TEST(RemoveStaleTemporaries, RemovesOnlyOldLeftoversOfThatFile) {
  TempDir dir;
  write_text(dir.file("prefs.json"), "{}");
  write_text(dir.file(".prefs.json.tmp-old111"), "left by a crash");
  make_old(dir.file(".prefs.json.tmp-old111"));
  write_text(dir.file(".prefs.json.tmp-new222"), "a save in progress");
  write_text(dir.file(".other.json.tmp-old333"), "another file's");
  make_old(dir.file(".other.json.tmp-old333"));

  remove_stale_temporaries(dir.file("prefs.json"));

  EXPECT_FALSE(std::filesystem::exists(dir.file(".prefs.json.tmp-old111")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".prefs.json.tmp-new222")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".other.json.tmp-old333")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("prefs.json")));
}

}  // namespace
}  // namespace zelvane::platform
