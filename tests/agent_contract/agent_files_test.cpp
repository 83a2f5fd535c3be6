// The agent's own files as something else may leave them: a FIFO, a link to a device, a file too
// large or nested too deep, temporaries of killed writers, a lock held by a process whose pid
// cannot be known. The agent answers promptly, never signals a stranger, and cleans up after
// itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support/one_sentence.hpp"
#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

enum class Planted { fifo, link_to_zero, too_large, nested_deep };

struct StateFileCase {
  const char* name;
  Planted planted;
};

// Parameters print as their names, not as bytes.
void PrintTo(const StateFileCase& c, std::ostream* out) {
  *out << c.name;
}

class PlantedStateFile : public ::testing::TestWithParam<StateFileCase> {};

TEST_P(PlantedStateFile, IsReportedDamagedWithoutHanging) {
  ScratchDir scratch;
  Agent agent(scratch.path() / "config");
  std::filesystem::create_directories(agent.config_dir());
  const auto file = agent.state_file();
  switch (GetParam().planted) {
    case Planted::fifo:
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case Planted::link_to_zero:
      std::filesystem::create_symlink("/dev/zero", file);
      break;
    case Planted::too_large:
      std::ofstream(file) << std::string(1 << 20, ' ') << "{}";
      break;
    case Planted::nested_deep:
      std::ofstream(file) << std::string(50000, '[') << std::string(50000, ']');
      break;
  }

  RunResult status = agent.status();  // a hang would be killed, and read as -1
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(status.err)) << status.err;
  EXPECT_NE(status.err.find("damaged"), std::string::npos) << status.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedStateFile,
                         ::testing::Values(StateFileCase{"fifo", Planted::fifo},
                                           StateFileCase{"link_to_dev_zero", Planted::link_to_zero},
                                           StateFileCase{"too_large", Planted::too_large},
                                           StateFileCase{"nested_deep", Planted::nested_deep}),
                         [](const auto& info) { return std::string(info.param.name); });

using AgentFiles = PairedAgentTest;

TEST_F(AgentFiles, AFifoInPlaceOfTheRuntimeFileDoesNotHangStatus) {
  auto worker = start_connected_worker();
  const auto runtime = agent.config_dir() / "runtime.json";
  std::filesystem::remove(runtime);
  ASSERT_EQ(mkfifo(runtime.c_str(), 0600), 0);

  RunResult status = agent.status();
  EXPECT_EQ(status.exit_code, 0) << status.err;
}

TEST_F(AgentFiles, TheWorkerRemovesTheTemporariesOfKilledWritersAndNoOneElses) {
  const auto dir = agent.config_dir();
  for (int i = 0; i < 8; ++i) {
    std::ofstream(dir / (".runtime.json.tmp-killed" + std::to_string(i))) << "{";
  }
  const auto old_state_temp = dir / ".state.json.tmp-killed";
  const auto fresh_state_temp = dir / ".state.json.tmp-writing";
  std::ofstream(old_state_temp) << "{";
  std::ofstream(fresh_state_temp) << "{";
  // A pair or set-root may be writing a state temporary right now; only old ones are leftovers.
  std::filesystem::last_write_time(old_state_temp,
                                   std::filesystem::file_time_type::clock::now() - 10min);

  auto worker = start_connected_worker();
  // The worker cleans up when it takes the lock, before it connects.
  auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(".runtime.json.tmp-killed", 0) == 0) ++count;
    }
    return count;
  };
  EXPECT_EQ(leftovers(), 0);
  EXPECT_FALSE(std::filesystem::exists(old_state_temp));
  EXPECT_TRUE(std::filesystem::exists(fresh_state_temp));
}

enum class Linked { state_file, runtime_file };

struct LinkedFileCase {
  const char* name;
  Linked linked;
};

// Parameters print as their names, not as bytes.
void PrintTo(const LinkedFileCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkedAgentFile : public PairedAgentTest,
                        public ::testing::WithParamInterface<LinkedFileCase> {};

// A link put in place of one of the agent's files must not send the agent's writes (its key
// among them) into a file of the user's that others may read: the link is replaced, the file it
// names left alone, and the agent's file is private again.
TEST_P(LinkedAgentFile, IsReplacedAndWhatItNamesLeftAlone) {
  const auto users_file = scratch.write("users-notes.txt", "mine\n");
  std::filesystem::permissions(users_file, std::filesystem::perms(0644));
  const bool state = GetParam().linked == Linked::state_file;
  const auto agents_file = agent.config_dir() / (state ? "state.json" : "runtime.json");
  std::filesystem::remove(agents_file);
  std::filesystem::create_symlink(users_file, agents_file);

  std::unique_ptr<ChildProcess> worker;
  if (state) {
    RunResult paired = agent.pair(service.base_url(), browser.new_pair_code(), share);
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
  } else {
    worker = start_connected_worker();
  }

  std::ifstream in(users_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine\n");
  struct stat info {};
  ASSERT_EQ(lstat(agents_file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(agent.status().exit_code, 0) << agent.status().err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedAgentFile,
                         ::testing::Values(LinkedFileCase{"state_file", Linked::state_file},
                                           LinkedFileCase{"runtime_file", Linked::runtime_file}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class LockKind { process_lock, description_lock };

struct ForeignLockCase {
  const char* name;
  LockKind kind;
};

// Parameters print as their names, not as bytes.
void PrintTo(const ForeignLockCase& c, std::ostream* out) {
  *out << c.name;
}

class ForeignLock : public PairedAgentTest,
                    public ::testing::WithParamInterface<ForeignLockCase> {};

// A worker started in a PID namespace of its own, while this process holds the worker lock: the
// holder's pid reads as 0 there (as -1 for an open-file-description lock). Signalling it would
// reach the worker's own process group (or every process): it must wait its turn and give up
// instead.
TEST_P(ForeignLock, AHolderWhosePidCannotBeKnownIsNeverSignalled) {
  if (run_to_end({"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "/bin/true"}, {})
          .exit_code != 0) {
    GTEST_SKIP() << "this system does not allow a new PID namespace";
  }
  int fd = open((agent.config_dir() / "worker.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const int command = GetParam().kind == LockKind::process_lock ? F_SETLK : F_OFD_SETLK;
  ASSERT_EQ(fcntl(fd, command, &lock), 0);

  // In a session of its own: whatever it signals by mistake stays inside.
  ChildProcess worker({"/usr/bin/unshare", "--pid", "--fork", "--kill-child", AGENT_PATH, "run"},
                      agent.environment(), Output::discard);
  EXPECT_EQ(worker.wait_exit(kPatience + kPatience), std::optional<int>(1))
      << "the worker must give up, not be killed by its own signal";
  if (GetParam().kind == LockKind::description_lock) {
    EXPECT_FALSE(status_json().contains("workerPid")) << agent.status().out;
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignLock,
                         ::testing::Values(ForeignLockCase{"process_lock", LockKind::process_lock},
                                           ForeignLockCase{"open_file_description_lock",
                                                           LockKind::description_lock}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr uid_t kOtherUser = 65534;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

enum class Unsafe {
  folder_of_another_user,
  folder_writable_by_others,
  parent_writable_by_others,
  state_of_another_user,
  state_writable_by_others,
};

struct UnsafeCase {
  const char* name;
  Unsafe unsafe;
  const char* wrong;  // relative to the config home ("": the config home itself)
  const char* what;
  bool pair_refused;  // pair replaces a state file whatever it was, as it always has
};

// Parameters print as their names, not as bytes.
void PrintTo(const UnsafeCase& c, std::ostream* out) {
  *out << c.name;
}

class UnsafeAgentFiles : public PairedAgentTest,
                         public ::testing::WithParamInterface<UnsafeCase> {};

// Whoever else can change the agent's folder, a folder above it or its state file can put a
// pairing there that sends the shared folder to them: the agent reads and writes nothing there
// and says what is wrong, in one sentence naming the path.
TEST_P(UnsafeAgentFiles, AreNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files that another user owns";
  const UnsafeCase& c = GetParam();
  const auto home = agent.config_dir().parent_path();
  switch (c.unsafe) {
    case Unsafe::folder_of_another_user:
      ASSERT_EQ(chown(agent.config_dir().c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Unsafe::folder_writable_by_others:
      ASSERT_EQ(chmod(agent.config_dir().c_str(), 0777), 0);
      break;
    case Unsafe::parent_writable_by_others:
      ASSERT_EQ(chmod(home.c_str(), 0777), 0);
      break;
    case Unsafe::state_of_another_user:
      ASSERT_EQ(chown(agent.state_file().c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Unsafe::state_writable_by_others:
      ASSERT_EQ(chmod(agent.state_file().c_str(), 0666), 0);
      break;
  }
  std::ifstream in(agent.state_file());
  const std::string state(std::istreambuf_iterator<char>(in), {});
  const auto names = names_in(agent.config_dir());
  const std::string wrong = *c.wrong == '\0' ? home.string() : (home / c.wrong).string();
  const std::string says = wrong + " " + c.what;

  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"status", "--json"}, {"set-root", "--root-dir", share.string()}, {"run"}}) {
    RunResult run = agent.run(command);
    EXPECT_EQ(run.exit_code, 1) << command[0];
    EXPECT_TRUE(is_one_sentence(run.err)) << command[0] << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << command[0] << ": " << run.err;
  }
  std::ifstream again(agent.state_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), state);
  EXPECT_EQ(names_in(agent.config_dir()), names) << "no file made, none removed";

  if (c.pair_refused) {
    // Refused before the code is spent: another computer can still use it.
    const std::string code = browser.new_pair_code();
    RunResult pair = agent.pair(service.base_url(), code, share);
    EXPECT_EQ(pair.exit_code, 1);
    EXPECT_NE(pair.err.find(says), std::string::npos) << pair.err;
    Agent other(scratch.path() / "other-config");
    EXPECT_EQ(other.pair(service.base_url(), code, share).exit_code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeAgentFiles,
    ::testing::Values(UnsafeCase{"folder_of_another_user", Unsafe::folder_of_another_user,
                                 "zelvane-agent", "belongs to another user", true},
                      UnsafeCase{"folder_writable_by_others", Unsafe::folder_writable_by_others,
                                 "zelvane-agent", "is writable by other users", true},
                      UnsafeCase{"parent_writable_by_others", Unsafe::parent_writable_by_others, "",
                                 "is writable by other users", true},
                      UnsafeCase{"state_of_another_user", Unsafe::state_of_another_user,
                                 "zelvane-agent/state.json", "belongs to another user", false},
                      UnsafeCase{"state_writable_by_others", Unsafe::state_writable_by_others,
                                 "zelvane-agent/state.json", "is writable by other users", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
