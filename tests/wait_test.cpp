// Being woken instead of looking on a clock: a watched file's changes, a
// raised signal, a process's end; and nothing held once they are dropped.

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_watch.hpp"
#include "platform/process.hpp"
#include "platform/wait.hpp"
#include "support/process_census.hpp"
#include "support/test_support.hpp"

namespace zelvane::platform {
namespace {

using std::chrono::milliseconds;

// Long enough for the system to deliver what already happened on a loaded
// machine; a wait that should stay quiet is never this long.
constexpr milliseconds kDelivered{10000};

// Whether `handle` is ready within `limit`.
bool ready(WaitHandle handle, milliseconds limit) {
  // A set of one, so a value in the result can mean just this handle.
  const WaitHandle handles[] = {handle};
  auto woken = wait_for_any(handles, limit);
  EXPECT_TRUE(woken.ok()) << woken.error();
  // An empty value means that the limit passed. The index itself is not looked at, since index 0
  // is a hit as well.
  return woken.ok() && woken->has_value();
}

// The change is a plain function pointer, so the lambdas in the table capture nothing and get the
// folder as their argument.
struct ChangeCase {
  const char* name;
  // Done in the watched file's folder, which holds "status.json" at first.
  void (*change)(const testing::TempDir& folder);
  // What take_changes must answer. The handle becomes ready in either case.
  bool file_changed;
};

class FileWatchSees : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileWatchSees, WhatHappensInTheFilesFolder) {
  testing::TempDir folder;
  testing::write_text(folder.file("status.json"), "{}");
  // Created after the first write, so that write is not among the changes and the handle starts
  // quiet.
  auto watch = FileWatch::create(folder.file("status.json"));
  ASSERT_TRUE(watch.ok()) << watch.error();
  EXPECT_FALSE(ready(watch->handle(), milliseconds(0)));

  GetParam().change(folder);
  // Writing another file in the folder wakes the handle too. Readiness thus says that something
  // happened in the folder, and take_changes says whether it concerned the watched file.
  ASSERT_TRUE(ready(watch->handle(), kDelivered));
  auto changed = watch->take_changes();
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, GetParam().file_changed);
  // Taken in: quiet until the next change.
  EXPECT_FALSE(ready(watch->handle(), milliseconds(0)));
}

// The file counts as changed when it is written in place, replaced or removed, so a reader must
// expect it to be missing after a change.
INSTANTIATE_TEST_SUITE_P(
    Table, FileWatchSees,
    ::testing::Values(ChangeCase{"Rewritten",
                                 [](const testing::TempDir& f) {
                                   testing::write_text(f.file("status.json"), "1");
                                 },
                                 true},
                      ChangeCase{"ReplacedByARename",
                                 [](const testing::TempDir& f) {
                                   // The temporary file's own events come before the rename's.
                                   // Both steps are done before the test waits, and one
                                   // take_changes call must find the rename among them.
                                   testing::write_text(f.file("status.json.tmp"), "2");
                                   std::filesystem::rename(f.file("status.json.tmp"),
                                                           f.file("status.json"));
                                 },
                                 true},
                      ChangeCase{"Removed",
                                 [](const testing::TempDir& f) {
                                   std::filesystem::remove(f.file("status.json"));
                                 },
                                 true},
                      ChangeCase{"AnotherFileWritten",
                                 [](const testing::TempDir& f) {
                                   testing::write_text(f.file("runtime.json"), "3");
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileWatch, EndsWithItsFolder) {
  testing::TempDir parent;
  const std::string folder = parent.file("agent");
  std::filesystem::create_directory(folder);
  // The file is not there and is never made: a watch needs the folder, not the file.
  auto watch = FileWatch::create(folder + "/status.json");
  ASSERT_TRUE(watch.ok()) << watch.error();
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(ready(watch->handle(), kDelivered));
  auto changed = watch->take_changes();
  // Losing the folder is an error rather than a change, so a caller can tell that this watch has
  // nothing more to report.
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), kWatchEnded);
}

TEST(FileWatch, AFolderThatDoesNotExistIsTheSystemsText) {
  auto watch = FileWatch::create("/nonexistent/zelvane/status.json");
  ASSERT_FALSE(watch.ok());
  // The failure comes from creating the watch, with the system's message followed by its error
  // number.
  EXPECT_EQ(watch.error(), "No such file or directory (os error 2)");
}

TEST(WakeSignal, ARaiseBeforeTheWaitIsNotLost) {
  auto wake = WakeSignal::create();
  ASSERT_TRUE(wake.ok()) << wake.error();
  wake->raise();
  // Raises do not add up: after two of them, a single lower makes the handle quiet again.
  wake->raise();
  EXPECT_TRUE(ready(wake->handle(), milliseconds(0)));
  wake->lower();
  EXPECT_FALSE(ready(wake->handle(), milliseconds(0)));
}

TEST(WaitForAny, NamesTheLowestReadyAndEndsAtTheLimitOtherwise) {
  auto quiet = WakeSignal::create();
  auto raised = WakeSignal::create();
  ASSERT_TRUE(quiet.ok() && raised.ok());
  // The order matters, since the result is a position in this array.
  const WaitHandle handles[] = {quiet->handle(), raised->handle()};
  auto nothing = wait_for_any(handles, milliseconds(20));
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing->has_value());
  raised->raise();
  // No limit is given, so this returns because of the raise made just before it. A lost raise
  // would leave the test waiting here.
  auto woken = wait_for_any(handles, std::nullopt);
  ASSERT_TRUE(woken.ok()) << woken.error();
  // Index 1 is the second handle, the one that was raised.
  EXPECT_EQ(*woken, std::optional<size_t>(1));
}

TEST(EndWatch, IsReadyOnceTheProcessEndsAndLeavesItsStatusToTheRecord) {
  auto child = spawn_worker("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(child.ok()) << child.error();
  // The shell may have exited already. The watch must become ready whether the end comes before or
  // after it is made.
  auto end = child->watch_end();
  ASSERT_TRUE(end.ok()) << end.error();
  ASSERT_TRUE(ready(end->handle(), kDelivered));
  // A zero limit suffices because the process has ended. Getting code 3 here shows that the end
  // watch did not use up the exit status.
  auto status = child->wait_for(milliseconds(0));
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->code, 3);
}

// Each status file the application watches, each worker's end and each
// monitor's wake-up holds a descriptor; a long run of them leaves none.
TEST(WaitLongUse, ManyWatchesSignalsAndEndsLeaveNothingOpen) {
  testing::TempDir folder;
  // Taken once the folder exists and before the first watch, so that the final count differs just
  // by what the rounds leave open.
  const size_t before = testing::open_descriptors();
  for (int round = 0; round < 300; ++round) {
    auto watch = FileWatch::create(folder.file("status.json"));
    ASSERT_TRUE(watch.ok()) << watch.error();
    auto wake = WakeSignal::create();
    ASSERT_TRUE(wake.ok()) << wake.error();
    testing::write_text(folder.file("status.json"), std::to_string(round));
    // Raised besides the file's change, so the wait below has a ready handle even if the change is
    // slow to arrive.
    wake->raise();
    const WaitHandle handles[] = {watch->handle(), wake->handle()};
    auto woken = wait_for_any(handles, kDelivered);
    ASSERT_TRUE(woken.ok() && woken->has_value());
    ASSERT_TRUE(watch->take_changes().ok());
    // Moved around as the monitors keep them.
    std::optional<FileWatch> kept(std::move(watch.value()));
    // The moved-from objects are destroyed at the end of the round along with this one, so a move
    // must hand the descriptor over and not leave two owners closing it.
    std::optional<WakeSignal> kept_wake(std::move(wake.value()));
    kept.reset();
    // Starting a process is slow, so it is done in ten of the 300 rounds: 0, 30 and so on up to
    // 270.
    if (round % 30 == 0) {
      auto child = spawn_worker("/bin/true", {});
      ASSERT_TRUE(child.ok()) << child.error();
      auto end = child->watch_end();
      ASSERT_TRUE(end.ok()) << end.error();
      ASSERT_TRUE(ready(end->handle(), kDelivered));
      // Collects the exit status, so no ended process lingers as a zombie.
      ASSERT_TRUE(child->wait().ok());
    }
  }
  EXPECT_EQ(testing::open_descriptors(), before);
}

}  // namespace
}  // namespace zelvane::platform
