// The Windows platform layer against real processes and a real file system.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_command_line.hpp"
#include "files.hpp"
#include "os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {
namespace {

// 65536 bytes. The test for an oversized file expects this number in its error text, so the two
// change together.
constexpr size_t kLimit = 64 * 1024;

// A short form that fixes the mode for new files. The qualified call reaches the platform function
// rather than this one.
Result<void> replace_file_atomically(const std::string& path, std::string_view bytes) {
  return platform::replace_file_atomically(path, bytes, NewFileMode::kUserDefault);
}

// A missing file reads as a marker text, so a comparison fails with something readable in its
// message.
std::string read_whole_file(const std::string& path) {
  return read_small_file(path, kLimit, LinkPolicy::kFollow).value().value_or("<missing>");
}

// The helper program built beside this test (test_child.cpp).
std::string helper() {
  return *parent_directory(*current_executable_path()) + "\\test-child.exe";
}

// Each part ends at a NUL and text after the last NUL is dropped. For "a", NUL, NUL the first NUL
// is found at 1 and gives "a", the second at 2 gives an empty part, and the search from 3 finds
// nothing. Empty arguments therefore survive.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

bool alive(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A pid that cannot be opened counts as ended. That covers 0, the answer of pid_written_to when
  // no pid came.
  if (process == nullptr) return false;
  // Being able to open the process is not enough: its object outlives it while a handle remains. A
  // zero wait that times out means it still runs.
  bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Clean-up for a process that a failed check may have left running; one that is gone already is
// passed over.
void end_process(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

// The pid a helper wrote to `file` (see test_child.cpp's "parent"), once it
// is there; 0 when it never comes.
DWORD pid_written_to(const std::string& file) {
  // 3000 tries 20 ms apart give the helper about a minute.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    auto text = read_small_file(file, kLimit, LinkPolicy::kFollow);
    // Both a failed read and a file that is not there yet lead to another try.
    if (text.ok() && text->has_value()) return static_cast<DWORD>(std::stoul(**text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Whether the job a worker with this pid runs in, or its stop event, can be
// opened by its name.
bool job_exists_for(int pid) {
  const std::wstring name = L"Local\\zelvane-worker-job-" + std::to_wstring(pid);
  HANDLE job = ::OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, name.c_str());
  if (job != nullptr) ::CloseHandle(job);
  return job != nullptr;
}

bool stop_event_exists_for(int pid) {
  // The prefix is shared with the agent's command line code, so just the pid is added here.
  const std::string name =
      std::string(agent_command_line::kWindowsStopEventPrefix) + std::to_string(pid);
  HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, to_wide(name).c_str());
  if (event != nullptr) ::CloseHandle(event);
  return event != nullptr;
}

// Whether a name goes once nothing holds its object. Wine lets go of an ended
// process's objects a moment after its end, so this looks again for a while.
bool goes_soon(bool (*exists)(int pid), int pid) {
  // 500 tries of 20 ms, about ten seconds.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!exists(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The exit code of `child` once it has ended, or -1 when it still runs a
// minute on (it is then ended).
long long ended_within_a_minute(ChildProcess& child) {
  auto status = child.wait_for(std::chrono::minutes(1));
  // All three must hold: the wait worked, the process ended within the minute, and it has an exit
  // code.
  if (status.ok() && status->has_value() && (*status)->code) return *(*status)->code;
  (void)child.kill();
  (void)child.wait();
  return -1;
}

// A fresh folder under the user's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::wstring temp(256, L'\0');
    for (;;) {
      // The size it needs when the buffer is too small, else the length it wrote.
      DWORD length = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
      // On success the returned length leaves out the terminating NUL and so is below the buffer's
      // size. When the buffer is too small it is the size needed with the NUL, which cannot be
      // below it.
      if (length < temp.size()) {
        temp.resize(length);
        break;
      }
      temp.resize(length + 1);
    }
    static int counter = 0;
    // The pid keeps apart test programs running at the same time, and the counter keeps apart
    // folders within one program. GetTempPathW's result ends in a backslash, so none is added.
    path_ = from_wide(temp) + "zelvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    EXPECT_TRUE(create_directories(path_).ok());
  }
  ~TempFolder() {
    // Takes the error instead of letting remove_all throw, since an exception leaving a destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(to_wide(path_)), ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Counts the direct entries, so a result of 1 after a file was replaced means that no temporary
// file stayed beside it.
size_t entries_in(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(to_wide(folder)))) {
    ++count;
  }
  return count;
}

TEST(OsErrorText, IsTheSystemsMessageThenTheCode) {
  // Windows' own wording, and Wine's.
  auto text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text == "The system cannot find the file specified. (os error 2)" ||
              text == "File not found. (os error 2)")
      << text;
}

struct QuotingCase {
  const char* name;
  std::vector<std::string> arguments;
};

class ArgumentQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(ArgumentQuoting, ReachesTheChildUnchanged) {
  std::vector<std::string> arguments = {"args"};
  // The first argument, "args", picks what the helper does. The case's own arguments follow it and
  // must come back on standard output, each ended by a NUL.
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  auto run = run_and_capture(helper(), arguments);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(split_at_nul(run->standard_output), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentQuoting,
    ::testing::Values(
        QuotingCase{"Plain", {"status", "--json"}}, QuotingCase{"Empty", {"", "x", ""}},
        QuotingCase{"WhiteSpace", {"two words", "tab\there", "new\nline", " "}},
        QuotingCase{"Quotes", {"say \"hi\"", "\"", "\"\"", "a\"b"}},
        QuotingCase{"BackslashesBeforeQuotes", {"a\\\"b", "a\\\\\"b c", "\\\"", "end\\\\\""}},
        QuotingCase{"TrailingBackslashes", {"dir\\", "my dir\\", "my dir\\\\", "\\\\"}},
        QuotingCase{"Paths", {"C:\\Program Files\\Zelvane", "\\\\server\\share\\", "D:\\"}},
        QuotingCase{"NoShell", {"%PATH%", "a&b|c", "<in>", "^", "$HOME"}},
        QuotingCase{"Unicode", {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunAndCapture, ReadsBothLargeStreamsWithoutDeadlock) {
  // Each stream gets far more than a pipe holds, interleaved.
  auto run = run_and_capture(helper(), {"flood", "2000", "7"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 7);
  // 202,000 bytes on each stream, checked exactly so that a lost tail shows. Reading one stream to
  // its end before the other would block: the child would stall on the full pipe while the parent
  // waited for the first to close.
  EXPECT_EQ(run->standard_output.size(), 2000u * 101);
  EXPECT_EQ(run->standard_error.size(), 2000u * 101);
}

TEST(RunAndCapture, GivesTheChildAnEmptyStandardInput) {
  auto run = run_and_capture(helper(), {"stdin"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->standard_output, "0");
}

// Set for the copy of this program that the next test starts and then ends
// abruptly, as a crash would end the application.
constexpr const char* kInnerRunFile = "ZELVANE_TEST_INNER_RUN_FILE";

// The test starts its own program again, filtered to this one test. The environment variable tells
// the two copies apart: with it set, the copy takes the short branch and becomes the program that
// is ended abruptly.
TEST(RunAndCapture, ARunEndsWithTheProgramThatStartedIt) {
  if (auto file = environment_variable(kInnerRunFile)) {
    // The inner copy: a run whose child starts a grandchild, held until ended.
    (void)run_and_capture(helper(), {"parent", *file, "60000"});
    return;
  }
  TempFolder folder;
  const std::string pid_file = folder.file("grandchild.pid");
  ::SetEnvironmentVariableA(kInnerRunFile, pid_file.c_str());
  auto inner = spawn_worker(*current_executable_path(),
                            {"--gtest_filter=RunAndCapture.ARunEndsWithTheProgramThatStartedIt"});
  ::SetEnvironmentVariableA(kInnerRunFile, nullptr);
  ASSERT_TRUE(inner.ok()) << inner.error();
  // A pid in the file shows that all three levels are running before the middle one is ended.
  const DWORD grandchild = pid_written_to(pid_file);
  ASSERT_NE(grandchild, 0u);

  ASSERT_TRUE(inner->kill().ok());
  ASSERT_TRUE(inner->wait_for(std::chrono::seconds(30)).ok());
  bool ended = false;
  // Up to 1500 looks 20 ms apart, about half a minute. The end of the grandchild may come a little
  // after the inner program's.
  for (int attempt = 0; attempt < 1500 && !ended; ++attempt) {
    ended = !alive(grandchild);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end_process(grandchild);
  // Comes after the result is settled, so this cannot be what ended the grandchild.
  inner->kill_descendants();
  EXPECT_TRUE(ended) << "what a run started outlived the program that ran it";
}

TEST(RunAndCapture, MissingProgramIsTheSystemsText) {
  TempFolder folder;
  auto run = run_and_capture(folder.file("agent.exe"), {"status"});
  ASSERT_FALSE(run.ok());
  // The expected text is built from the error code, so the check holds whatever wording or
  // language the system uses.
  EXPECT_EQ(run.error(), os_error_text(ERROR_FILE_NOT_FOUND));
}

struct StatusCase {
  // Wider than int, because a Windows exit code is an unsigned 32-bit number: 3221225477 does not
  // fit in a signed one.
  long long code;
  const char* text;
};

class ExitStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusText, ReadsAsTheUserSeesIt) {
  EXPECT_EQ(describe_exit_status({GetParam().code}), GetParam().text);
}

// Codes up to 2147483647 read as decimal. From 2147483648 on they read as hex, the form in which
// Windows exception codes are known: 3221225477 becomes 0xc0000005.
INSTANTIATE_TEST_SUITE_P(Table, ExitStatusText,
                         ::testing::Values(StatusCase{0, "exit code: 0"},
                                           StatusCase{3, "exit code: 3"},
                                           StatusCase{2147483647LL, "exit code: 2147483647"},
                                           StatusCase{2147483648LL, "exit code: 0x80000000"},
                                           StatusCase{3221225477LL, "exit code: 0xc0000005"}));

TEST(ChildProcess, ReportsAnExitCodeAboveTheSignedRange) {
  // The same large code taken through a real process, so a step that narrows it to a signed int
  // would show.
  auto child = spawn_worker(helper(), {"exit", "3221225477"});
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(describe_exit_status(*status), "exit code: 0xc0000005");
}

TEST(ChildProcess, PollsWithoutWaitingThenKills) {
  auto child = spawn_worker(helper(), {"sleep", "60000"});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_GT(child->id(), 0);
  auto running = child->poll_exit();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());

  ASSERT_TRUE(child->kill().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  // The code that kill gives the process. A helper that finished its sleep would not have been
  // ended by it.
  EXPECT_EQ(status->code, 1);
  EXPECT_TRUE(child->kill().ok());  // already ended counts as done
  // The status stays with the record after wait, so it can be asked for again.
  EXPECT_EQ(child->poll_exit()->value().code, 1);
}

TEST(ChildProcess, ForcedTreeSignalEndsTheWorkerAndWhatItStarted) {
  TempFolder folder;
  auto child = spawn_worker(helper(), {"parent", folder.file("child"), "600000"});
  ASSERT_TRUE(child.ok()) << child.error();
  DWORD started = pid_written_to(folder.file("child"));
  // Checked before the signal, or the last check would pass for a process that never ran.
  ASSERT_TRUE(alive(started));
  child->signal_tree(TreeSignal::kForced);
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, 1);  // terminated, not woken up at the end of its sleep
  // Waited for by the signal itself.
  EXPECT_FALSE(alive(started));
}

// A worker that watches its stop event ends by itself once asked (exit code
// 0), long before its own wait of ten minutes would.
TEST(ChildProcess, GentleTreeSignalAsksTheWorkerToStop) {
  auto child = spawn_worker(helper(), {"stoppable"});
  ASSERT_TRUE(child.ok()) << child.error();
  // Sent straight after the start, so the worker may not be waiting yet and must still notice the
  // request when it gets there.
  child->signal_tree(TreeSignal::kGentle);
  EXPECT_EQ(ended_within_a_minute(*child), 0);
}

TEST(ChildProcess, TheRecordHoldsTheJobSoDescendantsEndAfterTheWorkerHasGone) {
  TempFolder folder;
  // Optional, so the record can be dropped in the middle of the test while the pid is still used
  // to look for the job.
  std::optional<ChildProcess> child;
  {
    // With a time of 0 the worker leaves at once, while the process it started goes on running.
    auto started = spawn_worker(helper(), {"parent", folder.file("child"), "0"});
    ASSERT_TRUE(started.ok()) << started.error();
    child.emplace(std::move(started.value()));
  }
  const int pid = child->id();
  ASSERT_EQ(child->wait()->code, 0);
  DWORD left = pid_written_to(folder.file("child"));
  // The descendant has to outlive its parent here, or ending it through the job would prove
  // nothing.
  ASSERT_TRUE(alive(left));
  // The worker and its own hold on the job are gone; only the record's is left.
  EXPECT_TRUE(child->can_end_descendants());
  child->kill_descendants();
  EXPECT_FALSE(alive(left));
  end_process(left);

  // Windows forgets a name with its last handle, while Wine keeps it as long
  // as a process is in the job; with nothing left in it, only a handle held
  // by the record keeps the job findable on both. Once the record has gone,
  // nothing is left.
  EXPECT_TRUE(job_exists_for(pid));
  child.reset();
  // The record held the last handle to the job, so its name must now go.
  EXPECT_TRUE(goes_soon(job_exists_for, pid));
}

// A later run of the application takes the worker over: it finds the job and
// the stop event by the worker's pid, which the worker keeps alive.
TEST(AdoptWorker, FindsTheJobAndTheStopEvent) {
  int pid = 0;
  {
    auto child = spawn_worker(helper(), {"stoppable"});
    ASSERT_TRUE(child.ok()) << child.error();
    // The first record goes at the end of this block, so the adopted one cannot lean on its
    // handles and has to find everything by the pid.
    pid = child->id();
  }
  // The program is given along with the pid, because a pid alone does not show that the process is
  // a worker of ours.
  auto adopted = adopt_worker(pid, helper());
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  EXPECT_TRUE(adopted->can_end_descendants());
  adopted->signal_tree(TreeSignal::kGentle);
  EXPECT_EQ(ended_within_a_minute(*adopted), 0);
}

TEST(AdoptWorker, EndsWhatAnAdoptedWorkerStarted) {
  TempFolder folder;
  int pid = 0;
  {
    auto child = spawn_worker(helper(), {"parent", folder.file("child"), "600000"});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->id();
  }
  // Waits until the worker's own child exists, so there is a descendant to end.
  DWORD started = pid_written_to(folder.file("child"));
  auto adopted = adopt_worker(pid, helper());
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  ASSERT_TRUE(adopted->kill().ok());
  ASSERT_TRUE(adopted->wait().ok());
  // The worker is gone by now, so the job found while adopting is the remaining way to its child.
  adopted->kill_descendants();
  EXPECT_FALSE(alive(started));
  end_process(started);
}

// The worker's program, named another way, is still the worker's program; an
// equal copy of it is not.
struct NamingCase {
  const char* name;
  // Makes the second name from the first, and returns false when that fails, so the test stops
  // before it starts a worker.
  bool (*name_it)(const std::wstring& program, const std::wstring& other);
  bool accepted;
};

class AdoptByProgram : public ::testing::TestWithParam<NamingCase> {};

TEST_P(AdoptByProgram, ComparesFilesNotPaths) {
  TempFolder folder;
  const std::string program = folder.file("agent.exe");
  const std::string other = folder.file("other.exe");
  // Works on a copy in the temporary folder. A hard link must lie on the same volume as its file,
  // which two names in one folder guarantee.
  ASSERT_TRUE(::CopyFileW(to_wide(helper()).c_str(), to_wide(program).c_str(), TRUE));
  ASSERT_TRUE(GetParam().name_it(to_wide(program), to_wide(other)));
  auto child = spawn_worker(program, {"sleep", "600000"});
  ASSERT_TRUE(child.ok()) << child.error();

  auto adopted = adopt_worker(child->id(), other);
  EXPECT_EQ(adopted.ok(), GetParam().accepted) << (adopted.ok() ? "" : adopted.error());
  // A refusal must be for the right reason: any other error, such as a file that could not be
  // opened, fails the test.
  if (!adopted.ok()) {
    EXPECT_EQ(adopted.error(), kNotOurWorker);
  }
  // The first record still owns the worker and ends it, whether or not the adoption was accepted.
  ASSERT_TRUE(child->kill().ok());
  ASSERT_TRUE(child->wait().ok());
}

// Both rows have equal bytes under another path. The hard link is the same file and is accepted,
// while the copy is a different file and is refused, so neither the path nor the content can
// decide.
INSTANTIATE_TEST_SUITE_P(
    Table, AdoptByProgram,
    ::testing::Values(NamingCase{"AHardLink",
                                 [](const std::wstring& program, const std::wstring& other) {
                                   return ::CreateHardLinkW(other.c_str(), program.c_str(),
                                                            nullptr) != 0;
                                 },
                                 true},
                      NamingCase{"ACopy",
                                 [](const std::wstring& program, const std::wstring& other) {
                                   return ::CopyFileW(program.c_str(), other.c_str(), TRUE) != 0;
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Many workers started and stopped leave no handle and no named object behind.
TEST(SpawnWorker, ManyStartsAndStopsLeaveNothingBehind) {
  // Returns the worker's pid, or 0 when it did not start, which the check on the last round
  // catches.
  auto start_and_stop = [] {
    auto child = spawn_worker(helper(), {"stoppable"});
    if (!child.ok()) return 0;
    child->signal_tree(TreeSignal::kGentle);
    (void)child->wait_for(std::chrono::minutes(1));
    (void)child->kill();
    (void)child->wait();
    // The record is still alive here. It goes when the lambda returns, and its handles go with it.
    child->kill_descendants();
    return child->id();
  };
  start_and_stop();  // whatever the first start sets up once
  DWORD before = 0;
  ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &before));
  int last = 0;
  for (int round = 0; round < 30; ++round)
    last = start_and_stop();
  ASSERT_GT(last, 0);
  DWORD after = 0;
  ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &after));
  // One handle lost per start would add 30 over the rounds, far beyond the margin of 3.
  EXPECT_LE(after, before + 3);  // a few for the system's own use, not a few per start
  // The names contain the pid, so the last worker's stand for the rest.
  EXPECT_TRUE(goes_soon(job_exists_for, last));
  EXPECT_TRUE(goes_soon(stop_event_exists_for, last));
}

TEST(ChildProcess, DiscardingTheRecordLeavesTheProcessRunning) {
  DWORD pid = 0;
  {
    auto child = spawn_worker(helper(), {"sleep", "60000"});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = static_cast<DWORD>(child->id());
  }
  // Opened by pid once the record is gone, which shows that dropping a record does not end its
  // process.
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

TEST(ChildProcess, MovedFromRecordIsEmptyAndEndsNothing) {
  auto child = spawn_worker(helper(), {"sleep", "60000"});
  ASSERT_TRUE(child.ok()) << child.error();
  ChildProcess owner = std::move(child.value());
  // The result still holds a record, but an empty one. The calls on it below must leave the
  // process alone, as the poll through the new owner confirms.
  EXPECT_TRUE(child->empty());
  child->signal_tree(TreeSignal::kForced);  // must not reach anything
  // On an empty record kill has nothing to end and reports success.
  EXPECT_TRUE(child->kill().ok());
  EXPECT_FALSE(owner.poll_exit()->has_value());
  ASSERT_TRUE(owner.kill().ok());
  EXPECT_TRUE(owner.wait().ok());
}

TEST(SpawnWorker, MissingProgramIsTheSystemsText) {
  TempFolder folder;
  auto child = spawn_worker(folder.file("agent.exe"), {"run"});
  ASSERT_FALSE(child.ok());
  // A worker that cannot start gives the same text as a captured run that cannot.
  EXPECT_EQ(child.error(), os_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(ReplaceFileAtomically, WritesAndReplacesLeavingNothingElse) {
  TempFolder folder;
  std::string file = folder.file("prefs.json");
  ASSERT_TRUE(replace_file_atomically(file, "first").ok());
  ASSERT_TRUE(replace_file_atomically(file, "second, longer").ok());
  EXPECT_EQ(read_whole_file(file), "second, longer");
  // One entry is the file itself, so the temporary file behind each replacement is gone.
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReplaceFileAtomically, RefusesAReadOnlyFileAndKeepsItsContent) {
  TempFolder folder;
  std::string file = folder.file("prefs.json");
  ASSERT_TRUE(replace_file_atomically(file, "kept").ok());
  ::SetFileAttributesW(to_wide(file).c_str(), FILE_ATTRIBUTE_READONLY);

  // The result is kept and the read-only mark removed before anything is checked, so a failed
  // check cannot leave a file that the folder's clean-up is unable to delete.
  auto replaced = replace_file_atomically(file, "lost");
  ::SetFileAttributesW(to_wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read_whole_file(file), "kept");
  // The refused write must not leave its temporary file behind either.
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReadSmallFile, MissingIsNothingAndTooLargeIsRefused) {
  TempFolder folder;
  // A missing file is a success without a value, not an error, so callers can tell it from a file
  // that could not be read.
  EXPECT_FALSE(
      read_small_file(folder.file("missing.json"), kLimit, LinkPolicy::kFollow)->has_value());
  // 65537 bytes, one over the limit, so an off-by-one in the size check would show.
  ASSERT_TRUE(replace_file_atomically(folder.file("big"), std::string(kLimit + 1, 'x')).ok());
  auto big = read_small_file(folder.file("big"), kLimit, LinkPolicy::kFollow);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "larger than 65536 bytes");
}

TEST(Paths, UnicodeNamesRoundTrip) {
  TempFolder folder;
  // Two new levels with names outside ASCII, so both must be created and the conversion to wide
  // text applies to each.
  std::string nested = folder.file("\xC3\xBCn\xC3\xAF\\\xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_TRUE(create_directories(nested).ok());
  ASSERT_TRUE(create_directories(nested).ok());  // already there is success
  std::string file = nested + "\\caf\xC3\xA9.json";
  EXPECT_FALSE(path_exists(file));
  ASSERT_TRUE(replace_file_atomically(file, "{}").ok());
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(nested));
  EXPECT_EQ(read_whole_file(file), "{}");
}

TEST(Paths, FailuresCarryTheSystemsText) {
  TempFolder folder;
  // Opening a folder as though it were a file must be an error, not an empty or missing file.
  auto folder_itself = read_small_file(folder.path(), kLimit, LinkPolicy::kFollow);
  ASSERT_FALSE(folder_itself.ok());

  ASSERT_TRUE(replace_file_atomically(folder.file("file"), "x").ok());
  // The parent is a regular file, so no folder can be made below it.
  auto blocked = create_directories(folder.file("file\\sub"));
  EXPECT_FALSE(blocked.ok());
}

TEST(Paths, TheSystemAnswersWhereWeAre) {
  auto executable = current_executable_path();
  ASSERT_TRUE(executable.ok()) << executable.error();
  // Ties the test to the name its program is built under; renaming the program means changing this
  // too.
  EXPECT_TRUE(executable->ends_with("\\windows_tests.exe")) << *executable;
  EXPECT_TRUE(path_exists(*executable));
  EXPECT_TRUE(current_directory().has_value());
  auto config = user_config_directory();
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(path_exists(*config)) << *config;
}

struct VariableCase {
  const char* name;
  const wchar_t* value;  // null: unset
  // Empty for the lone surrogate, although its variable is set: the test then checks just that the
  // bytes are not valid UTF-8.
  std::optional<std::string> expected;
  bool valid_utf8;
};

class EnvironmentVariable : public ::testing::TestWithParam<VariableCase> {};

TEST_P(EnvironmentVariable, ComesBackAsUtf8OrAsBytesThatAreNot) {
  ::SetEnvironmentVariableW(L"ZELVANE_TEST_VARIABLE", GetParam().value);
  auto value = environment_variable("ZELVANE_TEST_VARIABLE");
  ::SetEnvironmentVariableW(L"ZELVANE_TEST_VARIABLE", nullptr);
  ASSERT_EQ(value.has_value(), GetParam().value != nullptr);
  if (GetParam().expected) {
    EXPECT_EQ(*value, *GetParam().expected);
  }
  if (value) {
    EXPECT_EQ(is_valid_utf8(*value), GetParam().valid_utf8);
  }
}

// A variable set to an empty string is present and empty, not missing, and surrounding spaces are
// kept. D800 without its second half has no valid UTF-8 form, so the value still comes back but
// fails validation.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentVariable,
    ::testing::Values(VariableCase{"Unset", nullptr, std::nullopt, true},
                      VariableCase{"Empty", L"", "", true},
                      VariableCase{"Spaces", L" C:\\agent.exe ", " C:\\agent.exe ", true},
                      VariableCase{"Unicode", L"C:\\caf\u00e9\\agent.exe",
                                   "C:\\caf\xC3\xA9\\agent.exe", true},
                      VariableCase{"LoneSurrogate", L"C:\\a\xD800z", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideText, LoneSurrogatesRoundTrip) {
  // A second half with no first, and a first half with nothing after it. Windows file names may
  // hold either, so both conversions must keep them or the name would lead to another file.
  std::wstring name = L"a\xDC00z\xD83D";
  EXPECT_EQ(to_wide(from_wide(name)), name);
}

struct ParentCase {
  const char* path;
  // Empty when the path is a root already or has no folder part.
  std::optional<std::string> parent;
};

class ParentDirectory : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectory, TakesEitherSeparatorAndKeepsRoots) {
  EXPECT_EQ(parent_directory(GetParam().path), GetParam().parent);
}

// The separator stays when the parent is a root: C:\zelvane.exe gives C:\, because C: alone means
// the current folder on that drive. A network share is a root as well, so a file directly in it
// gives the share with its separator, and the share itself has no parent.
INSTANTIATE_TEST_SUITE_P(
    Table, ParentDirectory,
    ::testing::Values(ParentCase{"C:\\Zelvane\\zelvane.exe", "C:\\Zelvane"},
                      ParentCase{"C:\\Zelvane/bin/zelvane.exe", "C:\\Zelvane/bin"},
                      ParentCase{"C:\\zelvane.exe", "C:\\"}, ParentCase{"C:\\", std::nullopt},
                      ParentCase{"zelvane.exe", std::nullopt}, ParentCase{"dist\\agent", "dist"},
                      ParentCase{"\\zelvane.exe", "\\"},
                      ParentCase{"\\\\server\\share\\zelvane.exe", "\\\\server\\share\\"},
                      ParentCase{"\\\\server\\share", std::nullopt}));

}  // namespace
}  // namespace zelvane::platform
