// The Windows platform layer against real processes and a real file system.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {
namespace {

constexpr size_t kLimit = 64 * 1024;

Result<void> replace_file_atomically(const std::string& path, std::string_view bytes) {
  return platform::replace_file_atomically(path, bytes, NewFileMode::kUserDefault);
}

std::string read_whole_file(const std::string& path) {
  return read_small_file(path, kLimit, LinkPolicy::kFollow).value().value_or("<missing>");
}

// The helper program built beside this test (test_child.cpp).
std::string helper() {
  return *parent_directory(*current_executable_path()) + "\\test-child.exe";
}

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// A fresh folder under the user's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    static int counter = 0;
    path_ = from_wide(std::wstring_view(temp, length)) + "zelvane-test-" +
            std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    EXPECT_TRUE(create_directories(path_).ok());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(to_wide(path_)), ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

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
  EXPECT_EQ(run->standard_output.size(), 2000u * 101);
  EXPECT_EQ(run->standard_error.size(), 2000u * 101);
}

TEST(RunAndCapture, GivesTheChildAnEmptyStandardInput) {
  auto run = run_and_capture(helper(), {"stdin"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->standard_output, "0");
}

TEST(RunAndCapture, MissingProgramIsTheSystemsText) {
  TempFolder folder;
  auto run = run_and_capture(folder.file("agent.exe"), {"status"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), os_error_text(ERROR_FILE_NOT_FOUND));
}

struct StatusCase {
  long long code;
  const char* text;
};

class ExitStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusText, ReadsAsTheUserSeesIt) {
  EXPECT_EQ(describe_exit_status({GetParam().code}), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatusText,
                         ::testing::Values(StatusCase{0, "exit code: 0"},
                                           StatusCase{3, "exit code: 3"},
                                           StatusCase{2147483647LL, "exit code: 2147483647"},
                                           StatusCase{2147483648LL, "exit code: 0x80000000"},
                                           StatusCase{3221225477LL, "exit code: 0xc0000005"}));

TEST(ChildProcess, ReportsAnExitCodeAboveTheSignedRange) {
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
  EXPECT_EQ(status->code, 1);
  EXPECT_TRUE(child->kill().ok());  // already ended counts as done
  EXPECT_EQ(child->poll_exit()->value().code, 1);
}

TEST(ChildProcess, ForcedTreeSignalEndsTheWorker) {
  if (running_under_wine()) GTEST_SKIP() << "Wine's taskkill does not know /T";
  auto child = spawn_worker(helper(), {"sleep", "60000"});
  ASSERT_TRUE(child.ok()) << child.error();
  child->signal_tree(TreeSignal::kForced);
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, 1);  // terminated, not woken up at the end of its sleep
}

TEST(ChildProcess, DiscardingTheRecordLeavesTheProcessRunning) {
  DWORD pid = 0;
  {
    auto child = spawn_worker(helper(), {"sleep", "60000"});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = static_cast<DWORD>(child->id());
  }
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
  EXPECT_TRUE(child->empty());
  child->signal_tree(TreeSignal::kForced);  // must not reach anything
  EXPECT_TRUE(child->kill().ok());
  EXPECT_FALSE(owner.poll_exit()->has_value());
  ASSERT_TRUE(owner.kill().ok());
  EXPECT_TRUE(owner.wait().ok());
}

TEST(SpawnWorker, MissingProgramIsTheSystemsText) {
  TempFolder folder;
  auto child = spawn_worker(folder.file("agent.exe"), {"run"});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), os_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(ReplaceFileAtomically, WritesAndReplacesLeavingNothingElse) {
  TempFolder folder;
  std::string file = folder.file("prefs.json");
  ASSERT_TRUE(replace_file_atomically(file, "first").ok());
  ASSERT_TRUE(replace_file_atomically(file, "second, longer").ok());
  EXPECT_EQ(read_whole_file(file), "second, longer");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReplaceFileAtomically, RefusesAReadOnlyFileAndKeepsItsContent) {
  TempFolder folder;
  std::string file = folder.file("prefs.json");
  ASSERT_TRUE(replace_file_atomically(file, "kept").ok());
  ::SetFileAttributesW(to_wide(file).c_str(), FILE_ATTRIBUTE_READONLY);

  auto replaced = replace_file_atomically(file, "lost");
  ::SetFileAttributesW(to_wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read_whole_file(file), "kept");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReadSmallFile, MissingIsNothingAndTooLargeIsRefused) {
  TempFolder folder;
  EXPECT_FALSE(
      read_small_file(folder.file("missing.json"), kLimit, LinkPolicy::kFollow)->has_value());
  ASSERT_TRUE(replace_file_atomically(folder.file("big"), std::string(kLimit + 1, 'x')).ok());
  auto big = read_small_file(folder.file("big"), kLimit, LinkPolicy::kFollow);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "larger than 65536 bytes");
}

TEST(Paths, UnicodeNamesRoundTrip) {
  TempFolder folder;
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
  auto folder_itself = read_small_file(folder.path(), kLimit, LinkPolicy::kFollow);
  ASSERT_FALSE(folder_itself.ok());

  ASSERT_TRUE(replace_file_atomically(folder.file("file"), "x").ok());
  auto blocked = create_directories(folder.file("file\\sub"));
  EXPECT_FALSE(blocked.ok());
}

TEST(Paths, TheSystemAnswersWhereWeAre) {
  auto executable = current_executable_path();
  ASSERT_TRUE(executable.ok()) << executable.error();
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
  std::wstring name = L"a\xDC00z\xD83D";
  EXPECT_EQ(to_wide(from_wide(name)), name);
}

struct ParentCase {
  const char* path;
  std::optional<std::string> parent;
};

class ParentDirectory : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectory, TakesEitherSeparatorAndKeepsRoots) {
  EXPECT_EQ(parent_directory(GetParam().path), GetParam().parent);
}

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
