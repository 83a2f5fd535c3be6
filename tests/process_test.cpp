/*
 * Runs real shell commands through the process layer and checks results, limits, cancelling and,
 * above all, what is left afterwards. run_and_capture covers calls that end with an answer, while
 * spawn_worker gives a ChildProcess record whose owner waits for it, signals it or lets it go.
 * Scripts write the pid of what they leave behind to a file, and the tests read it and look in
 * /proc to see whether that process is gone. The last tests check that collecting orphans never
 * takes an exit status that belongs to a record.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/process_census.hpp"

namespace zelvane::platform {
namespace {

TEST(RunAndCapture, ReadsBothLargeStreamsWithoutDeadlock) {
  // Each stream gets far more than a pipe holds, interleaved.
  auto run = run_and_capture("/bin/sh", {"-c",
                                         "i=0; while [ $i -lt 2000 ]; do "
                                         "printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; "
                                         "i=$((i+1)); done; exit 7"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 7);
  // Each line is 100 digits and a newline, so 2000 lines make 202000 bytes per stream. Reading one
  // stream to its end before the other would leave the child stuck on a full pipe.
  EXPECT_EQ(run->standard_output.size(), 2000u * 101);
  EXPECT_EQ(run->standard_error.size(), 2000u * 101);
}

TEST(RunAndCapture, GivesTheChildAnEmptyStandardInput) {
  // Without arguments cat copies its input until the end, so it finishes here because the input is
  // empty; an inherited terminal would keep it waiting.
  auto run = run_and_capture("/bin/cat", {});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "");
}

TEST(RunAndCapture, PassesArgumentsWithoutAShell) {
  auto run = run_and_capture("/bin/echo", {"$HOME", "a b", "; ls"});
  ASSERT_TRUE(run.ok()) << run.error();
  // The variable is not expanded and the semicolon starts no second command; echo just joins its
  // three arguments with spaces.
  EXPECT_EQ(run->standard_output, "$HOME a b ; ls\n");
}

TEST(RunAndCapture, MissingProgramIsTheSystemsText) {
  // A program that can't be started is an error of the call itself, not a run with an exit code
  // such as a shell's 127.
  auto run = run_and_capture("/nonexistent/agent", {"status"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

// A pid a shell script wrote down.
int pid_in(const std::string& file) {
  // Tries for about five seconds, because the script may not have written the file yet, and
  // answers 0 when no pid turns up.
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// In the stat line the state follows the name in parentheses, so ") Z " marks a process that has
// ended but is not yet collected, which counts as dead here. A process that is gone has no stat
// file and leaves the line empty.
bool alive(int pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// A killed process takes a moment to be gone.
bool ends_soon(int pid) {
  for (int attempt = 0; attempt < 200 && alive(pid); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

struct LimitCase {
  const char* name;
  const char* script;  // $1 is a file for the pid of anything it leaves behind
  RunLimits limits;
  RunEnd end;
  const char* output;  // nullptr: not checked
};

class RunLimitsHold : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RunLimitsHold, AndNothingOfTheRunIsLeft) {
  // The test's own pid and the case name keep test programs running side by side from sharing a
  // file.
  std::string pid_file = std::filesystem::temp_directory_path() /
                         ("zelvane-run-" + std::to_string(getpid()) + "-" + GetParam().name);
  std::filesystem::remove(pid_file);
  // The argument after the script becomes $0, so "sh" fills that place and the pid file arrives as
  // $1.
  auto run =
      run_and_capture("/bin/sh", {"-c", GetParam().script, "sh", pid_file}, GetParam().limits);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->end, GetParam().end);
  if (GetParam().output != nullptr) {
    EXPECT_EQ(run->standard_output, GetParam().output);
  }
  if (int left = pid_in(pid_file); left > 0) {
    EXPECT_TRUE(ends_soon(left)) << "process " << left << " outlived the run";
    // Cleans up when the expectation has failed, so that a sleep of 30 seconds doesn't stay
    // behind.
    kill(left, SIGKILL);
  }
  std::filesystem::remove(pid_file);
}

// A time limit, then a limit on output. In PrintsWithoutEnd each "yes" line is four bytes, so 256
// lines reach the 1024 bytes, expected well before the 300 milliseconds are over.
constexpr RunLimits kShort{std::chrono::milliseconds(300), 1024};

// In LeavesAChildHoldingThePipe the sleep inherits the output, so the pipe stays open for 30
// seconds after the shell has ended; the run has to end with the shell and still deliver "done".
// ClosesItsOutputAndStays is the reverse: closed streams alone don't count as the end, and the
// time limit has to cut it.
INSTANTIATE_TEST_SUITE_P(
    Table, RunLimitsHold,
    ::testing::Values(LimitCase{"NeverAnswers", "sleep 30 & echo $! > \"$1\"; wait", kShort,
                                RunEnd::kTimedOut, nullptr},
                      LimitCase{"ClosesItsOutputAndStays",
                                "echo $$ > \"$1\"; exec >&- 2>&-; sleep 30", kShort,
                                RunEnd::kTimedOut, nullptr},
                      LimitCase{"PrintsWithoutEnd", "echo $$ > \"$1\"; while :; do echo yes; done",
                                kShort, RunEnd::kOutputTooLarge, nullptr},
                      LimitCase{"LeavesAChildHoldingThePipe",
                                "sleep 30 & echo $! > \"$1\"; echo done", RunLimits{},
                                RunEnd::kExited, "done\n"},
                      // The streams close before the child ends: its end alone
                      // ends the run, with no limit to fall back on.
                      LimitCase{"ClosesItsOutputThenEndsLeavingAChildHoldingNothing",
                                "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"; "
                                "echo done; exec >&- 2>&-; sleep 0.2",
                                RunLimits{}, RunEnd::kExited, "done\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunningCalls, CancellingEndsARunNowAndEveryLaterOne) {
  RunningCalls calls;
  std::thread canceller([&] {
    // Gives the run time to start, so that a running process is what gets cut. Cancelling too
    // early would give the same result, by the rule checked further down.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    calls.cancel_all();
  });
  auto cut = run_and_capture("/bin/sleep", {"30"}, RunLimits{}, &calls);
  canceller.join();
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->end, RunEnd::kCancelled);

  // echo would finish at once by itself, so kCancelled shows that the cancelled state stays with
  // `calls` and is not used up by the first run.
  auto later = run_and_capture("/bin/echo", {"late"}, RunLimits{}, &calls);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->end, RunEnd::kCancelled);
}

TEST(ChildProcess, DescendantsThatLeftTheGroupAreFoundAndEnded) {
  std::string pid_file =
      std::filesystem::temp_directory_path() / ("zelvane-descendant-" + std::to_string(getpid()));
  std::filesystem::remove(pid_file);
  // Starts a process in a session of its own, then ends.
  auto worker =
      spawn_worker("/bin/sh", {"-c", "setsid sleep 30 & echo $! > \"$1\"", "sh", pid_file});
  ASSERT_TRUE(worker.ok()) << worker.error();
  ASSERT_TRUE(worker->wait().ok());
  int left = pid_in(pid_file);
  ASSERT_GT(left, 0);
  // Shows that the sleep outlived the worker, so its end further down is the work of
  // kill_descendants, which has to find it even after the worker has been waited for.
  ASSERT_TRUE(alive(left));

  worker->kill_descendants();
  EXPECT_TRUE(ends_soon(left));
  kill(left, SIGKILL);
  std::filesystem::remove(pid_file);
}

// The status lists the exit code, the signal and whether a core was dumped; no exit code means
// that a signal ended the process.
struct StatusCase {
  ExitStatus status;
  const char* text;
};

class ExitStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusText, ReadsAsTheUserSeesIt) {
  EXPECT_EQ(describe_exit_status(GetParam().status), GetParam().text);
}

// Codes are decimal up to 2147483647 and hexadecimal from 2147483648 on, so 3221225477 reads as
// 0xc0000005.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusText,
    ::testing::Values(StatusCase{{0, 0, false}, "exit code: 0"},
                      StatusCase{{3, 0, false}, "exit code: 3"},
                      StatusCase{{2147483647LL, 0, false}, "exit code: 2147483647"},
                      StatusCase{{2147483648LL, 0, false}, "exit code: 0x80000000"},
                      StatusCase{{3221225477LL, 0, false}, "exit code: 0xc0000005"},
                      StatusCase{{std::nullopt, 11, true}, "signal: 11 (SIGSEGV) (core dumped)"},
                      StatusCase{{std::nullopt, 9, false}, "signal: 9 (SIGKILL)"}));

TEST(ChildProcess, DiscardingTheRecordLeavesTheProcessRunning) {
  int pid = 0;
  {
    auto child = spawn_worker("/bin/sleep", {"30"});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->id();
  }
  // Signal 0 sends nothing and just asks whether the pid exists.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  // The record is gone, so the test has to collect the child itself or it would stay a zombie.
  waitpid(pid, nullptr, 0);
}

TEST(ChildProcess, MovedFromRecordIsEmptyAndSignalsNothing) {
  auto child = spawn_worker("/bin/sleep", {"30"});
  ASSERT_TRUE(child.ok()) << child.error();
  ChildProcess owner = std::move(child.value());
  EXPECT_TRUE(child->empty());
  child->signal_tree(TreeSignal::kForced);  // must not reach anything
  // The forced signal sent through the emptied record must not have ended the process, which now
  // belongs to `owner`.
  EXPECT_FALSE(owner.poll_exit()->has_value());
  owner.signal_tree(TreeSignal::kForced);
  EXPECT_EQ(owner.wait()->signal, SIGKILL);
  EXPECT_TRUE(owner.kill().ok());  // already ended counts as done
}

TEST(ChildProcess, AnEmptyRecordNeverCollectsSomeoneElsesChild) {
  // A child of this process that the empty record knows nothing about.
  auto other = spawn_worker("/bin/true", {});
  ASSERT_TRUE(other.ok()) << other.error();
  int pid = other->id();
  // Reads /proc because an ordinary wait would collect the child and spoil the test.
  for (;;) {  // until it has ended and waits to be collected
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    if (stat.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // To waitpid, a pid of 0 or -1 means any child of the group or of the process. An empty record
  // that passed such a value on would take the exit status of `other`, so both calls have to fail
  // instead.
  ChildProcess empty;
  EXPECT_FALSE(empty.poll_exit().ok());
  EXPECT_FALSE(empty.wait().ok());
  // Still there to be collected by its own record.
  auto status = other->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, 0);
}

// Waits until the orphans still running have ended and a collection found
// them all; what is then left waits for nobody.
std::vector<int> orphans_after_collecting() {
  using testing::ChildKind;
  // Tries for up to about five seconds and returns what remains, so an empty list means success.
  for (int attempt = 0; attempt < 500; ++attempt) {
    collect_adopted_orphans();
    if (testing::children(ChildKind::kOutsideOurGroup).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::children(ChildKind::kOutsideOurGroup);
}

TEST(OrphanCollection, LeavesNoZombieAndTakesNoChildsExitStatus) {
  testing::OrphansComeHere orphans_come_here;
  // Collections all the time, as if every pass of the monitor met every end.
  std::atomic<bool> done{false};
  // Collects every millisecond while the runs below wait for their own children, to make the two
  // meet as often as possible.
  std::thread collector([&] {
    while (!done.load()) {
      collect_adopted_orphans();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Each run leaves a child behind that the run's end kills: an orphan.
  for (int call = 0; call < 1000; ++call) {
    auto run = run_and_capture("/bin/sh", {"-c", "sleep 5 >/dev/null 2>&1 & exit 7"});
    ASSERT_TRUE(run.ok()) << run.error();
    // A collector that took whatever child had ended would now and then steal this exit status;
    // the 7 has to arrive on each of the 1000 calls.
    ASSERT_EQ(run->exit_code, 7) << "call " << call;
  }
  // A worker whose short helpers outlive their own parents.
  auto worker = spawn_worker(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 300 ]; do (sleep 0.01 &); i=$((i+1)); done; exit 3"});
  ASSERT_TRUE(worker.ok()) << worker.error();
  auto ended = worker->wait();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended->code, 3);

  // The collector is stopped and joined first, so the final collection runs alone.
  done.store(true);
  collector.join();
  EXPECT_EQ(orphans_after_collecting(), std::vector<int>{});
}

TEST(OrphanCollection, AnEndedChildStillWaitsForItsOwnRecord) {
  testing::OrphansComeHere orphans_come_here;
  auto child = spawn_worker("/bin/sh", {"-c", "exit 5"});
  ASSERT_TRUE(child.ok()) << child.error();
  // Waits up to about five seconds for the child to end without collecting it.
  for (int attempt = 0; attempt < 1000 && testing::zombie_children().empty(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(testing::zombie_children(), std::vector<int>{child->id()});
  collect_adopted_orphans();
  // The collection must pass over this zombie because a record still owns it; its exit code 5 is
  // then there for wait().
  EXPECT_EQ(testing::zombie_children(), std::vector<int>{child->id()});
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, 5);
}

TEST(ChildProcess, ManyRecordsReplacedAndDroppedLeaveNothingBehind) {
  // Counted before the first spawn, so a descriptor that a record or its watch kept open would
  // show in the comparison at the end.
  const size_t descriptors = testing::open_descriptors();
  {
    ChildProcess holder;
    for (int use = 0; use < 500; ++use) {
      auto child = spawn_worker("/bin/true", {});
      ASSERT_TRUE(child.ok()) << child.error();
      auto watch = child->watch_end();
      ASSERT_TRUE(watch.ok()) << watch.error();
      // Half are collected by their record; the rest are let go of still
      // unwaited, by the record that replaces them.
      if (use % 2 == 0) {
        ASSERT_TRUE(child->wait().ok());
      }
      // The assignment drops the record held so far. After an odd use that is a child nobody has
      // waited for, which must still be collected in the end. The surrounding block destroys the
      // last holder before anything is counted.
      holder = std::move(child.value());
    }
  }
  EXPECT_EQ(testing::open_descriptors(), descriptors);
  EXPECT_EQ(orphans_after_collecting(), std::vector<int>{});
}

}  // namespace
}  // namespace zelvane::platform
