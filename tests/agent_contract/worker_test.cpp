// `agent run` as the application drives it: started in its own session with all streams on
// /dev/null, watched through `status --json`, stopped with SIGTERM to its process group.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

using WorkerTest = PairedAgentTest;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Which file is there and when it was last changed: a rewrite changes the inode, a refresh of
// the modification time only the time.
struct FileStamp {
  ino_t inode = 0;
  std::pair<time_t, long> modified;
  time_t age_seconds = 0;
};

FileStamp stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (lstat(file.c_str(), &info) != 0) return {};
  return {info.st_ino, {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}, time(nullptr) - info.st_mtime};
}

// Sets another process's file size limit, as a full disk would make its writes fail; only the
// soft limit, so it can be lifted again.
void limit_file_size(pid_t pid, rlim_t bytes) {
  rlimit limit{bytes, RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
}

TEST_F(WorkerTest, BecomesConnectedAndExitsZeroOnSigterm) {
  auto worker = start_connected_worker();
  auto connected = status_json();
  EXPECT_EQ(connected["connected"], true);
  EXPECT_EQ(connected["wsConnected"], true);
  EXPECT_TRUE(connected["lastError"].is_null());
  EXPECT_EQ(connected["rootDir"], share.string());

  worker->signal_group(SIGTERM);
  EXPECT_EQ(worker->wait_exit(kPatience), std::optional<int>(0));
  auto after = status_json();
  EXPECT_EQ(after["connected"], false);
  EXPECT_EQ(after["wsConnected"], false);
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
}

TEST_F(WorkerTest, StatusNamesTheLiveWorkerByItsPidWhateverTheRuntimeFileSays) {
  EXPECT_FALSE(status_json().contains("workerPid"));
  auto worker = start_connected_worker();
  EXPECT_EQ(status_json()["workerPid"], worker->pid());

  std::ofstream(agent.config_dir() / "runtime.json", std::ios::trunc) << "{}";
  EXPECT_EQ(status_json()["workerPid"], worker->pid());

  worker->signal_group(SIGTERM);
  EXPECT_EQ(worker->wait_exit(kPatience), std::optional<int>(0));
  EXPECT_FALSE(status_json().contains("workerPid"));
}

// The application watches this file instead of running `status` on a clock: it must say what
// `status` says, change when the link does, and name the file the capabilities name.
TEST_F(WorkerTest, KeepsItsStatusFileAsStatusAnswersIt) {
  auto capabilities = nlohmann::json::parse(agent.run({"capabilities", "--json"}).out);
  const std::filesystem::path file = agent.config_dir() / "status.json";
  EXPECT_EQ(capabilities["statusFile"], file.string());
  auto file_json = [&] {
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
  };

  auto worker = start_connected_worker();
  EXPECT_TRUE(eventually([&] { return file_json() == status_json(); })) << file_json().dump();
  EXPECT_EQ(file_json()["workerPid"], worker->pid());
  EXPECT_EQ(file_json()["connected"], true);

  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());
  EXPECT_TRUE(eventually([&] {
    return file_json()["wsConnected"] == false && file_json()["lastError"].is_string();
  })) << file_json().dump();
  EXPECT_TRUE(eventually([&] { return file_json() == status_json(); })) << file_json().dump();
}

// Between changes of the answer only the file's modification time moves, every "statusBeat"
// seconds: readers that compare content see nothing new, readers that look at the time see a
// worker that could report within the last beat.
TEST_F(WorkerTest, RefreshesItsStatusFileOnTheBeatWhileTheAnswerStaysTheSame) {
  const std::filesystem::path file = agent.config_dir() / "status.json";
  auto worker = start_connected_worker();
  ASSERT_TRUE(eventually([&] {
    return nlohmann::json::parse(read_text(file), nullptr, false) == status_json();
  })) << read_text(file);
  const std::string content = read_text(file);
  auto last = stamp(file);

  for (int beat = 0; beat < 2; ++beat) {
    EXPECT_TRUE(eventually([&] { return stamp(file).modified > last.modified; })) << beat;
    EXPECT_EQ(stamp(file).inode, last.inode) << "refreshed, not rewritten";
    EXPECT_EQ(read_text(file), content);
    last = stamp(file);
  }
}

// A worker that cannot write its status file (its file size limit lowered to nothing, which
// fails writes as a full disk does, even for root) stops vouching for the answer the file still
// holds, so the file ages; once writes work again it writes the current answer and the beat
// resumes.
TEST_F(WorkerTest, LetsItsStatusFileAgeWhileItCannotWriteItThenCatchesUp) {
  auto capabilities = nlohmann::json::parse(agent.run({"capabilities", "--json"}).out);
  ASSERT_TRUE(capabilities["statusBeat"].is_number_integer()) << capabilities.dump();
  const int beat_seconds = capabilities["statusBeat"].get<int>();
  const std::filesystem::path file = agent.config_dir() / "status.json";
  auto file_json = [&] { return nlohmann::json::parse(read_text(file), nullptr, false); };

  std::unique_ptr<ChildProcess> worker;
  {
    // A write past the limit then fails with EFBIG instead of killing the worker.
    IgnoredSignal file_too_large(SIGXFSZ);
    worker = start_connected_worker();
  }
  ASSERT_TRUE(eventually([&] { return file_json() == status_json(); })) << read_text(file);
  const auto before = stamp(file);
  ASSERT_TRUE(eventually([&] { return stamp(file).modified > before.modified; }));

  limit_file_size(worker->pid(), 0);
  std::filesystem::rename(share, scratch.path() / "moved-away");
  // The worker's readers conclude it cannot report once the file is a few beats old (the window
  // waits four); the file still holds the answer from before the folder went away.
  EXPECT_TRUE(eventually([&] { return stamp(file).age_seconds > 4 * beat_seconds; }, 40s))
      << stamp(file).age_seconds;
  EXPECT_FALSE(file_json().contains("rootError")) << read_text(file);

  limit_file_size(worker->pid(), RLIM_INFINITY);
  EXPECT_TRUE(eventually([&] { return file_json().contains("rootError"); })) << read_text(file);
  const auto caught_up = stamp(file);
  EXPECT_TRUE(eventually([&] { return stamp(file).modified > caught_up.modified; }));
  EXPECT_EQ(stamp(file).inode, caught_up.inode) << "refreshed, not rewritten";
  EXPECT_FALSE(worker->wait_exit(0ms).has_value()) << "the worker ran on through it all";
}

TEST_F(WorkerTest, StatusReportsDownOnceAKilledWorkerIsGone) {
  auto worker = start_connected_worker();

  // SIGKILL leaves the runtime file saying "connected"; status must not believe it.
  worker->signal_group(SIGKILL);
  ASSERT_TRUE(worker->wait_exit(kPatience).has_value());
  auto after = status_json();
  EXPECT_EQ(after["configured"], true);
  EXPECT_EQ(after["connected"], false);
  EXPECT_EQ(after["wsConnected"], false);
}

TEST_F(WorkerTest, FollowsSetRootWithoutBeingTold) {
  auto worker = start_connected_worker();
  const auto other = scratch.make_dir("other");
  scratch.write("other/moved-here.txt", "x");

  ASSERT_EQ(agent.run({"set-root", "--root-dir", other.string()}).exit_code, 0);

  EXPECT_TRUE(eventually([&] {
    return browser.list("").body.find("moved-here.txt") != std::string::npos;
  })) << browser.list("").body;
  EXPECT_EQ(status_json()["rootDir"], other.string());
}

TEST_F(WorkerTest, RecordsLastErrorWhileTheServiceIsGone) {
  auto worker = start_connected_worker();

  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());

  EXPECT_TRUE(eventually([&] {
    auto status = status_json();
    return status["wsConnected"] == false && status["lastError"].is_string() &&
           !status["lastError"].get<std::string>().empty();
  })) << agent.status().out;
  EXPECT_FALSE(worker->wait_exit(0ms).has_value()) << "the worker keeps retrying";
}

TEST_F(WorkerTest, ANewerWorkerTakesOverFromAnOlderOne) {
  auto older = start_connected_worker();
  auto newer = agent.start_worker();

  EXPECT_EQ(older->wait_exit(kPatience), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return status_json().value("wsConnected", false); }));
  EXPECT_FALSE(newer->wait_exit(0ms).has_value());
}

// A config folder copied to a second computer holds the same pairing. Whichever worker linked
// last keeps the link; the other says why it stopped and waits for a new pairing instead of
// taking the link back, so neither cuts the other's downloads every second.
TEST_F(WorkerTest, AWorkerWhosePairingIsUsedElsewhereStepsAsideAndSaysSo) {
  Agent copy(scratch.path() / "copied-config");
  std::filesystem::create_directories(copy.config_dir());
  chmod(copy.config_dir().c_str(), 0700);
  std::filesystem::copy_file(agent.state_file(), copy.state_file());
  auto copy_status = [&] { return nlohmann::json::parse(copy.status().out, nullptr, false); };

  auto first = start_connected_worker();
  auto second = copy.start_worker();
  ASSERT_TRUE(eventually([&] { return copy_status().value("connected", false); }))
      << copy.status().out;
  EXPECT_TRUE(eventually([&] {
    auto error = status_json()["lastError"];
    return error.is_string() &&
           error.get<std::string>().find("Another computer is using") != std::string::npos;
  })) << agent.status().out;

  // Each worker rewrites its status file at every change of its answer and only then: the same
  // files a few seconds on mean neither link came or went meanwhile.
  const auto first_file = stamp(agent.config_dir() / "status.json");
  const auto second_file = stamp(copy.config_dir() / "status.json");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(stamp(agent.config_dir() / "status.json").inode, first_file.inode);
  EXPECT_EQ(stamp(copy.config_dir() / "status.json").inode, second_file.inode);
  EXPECT_EQ(status_json()["wsConnected"], false);
  EXPECT_EQ(copy_status()["connected"], true);
  EXPECT_TRUE(browser.device_connected());
  EXPECT_FALSE(first->wait_exit(0ms).has_value()) << "it waits for a new pairing";
}

// A pairing from before keys were exchanged cannot tell the service from a stranger: its token is
// never sent again, status still reads it, and the worker says to pair again.
TEST_F(WorkerTest, APairingFromBeforeKeysAsksToPairAgainAndSendsNothing) {
  auto state = nlohmann::json::parse(std::ifstream(agent.state_file()));
  state.erase("deviceKey");
  state.erase("serviceKey");
  state["format"] = 1;
  state["deviceToken"] = "an-earlier-token";
  std::ofstream(agent.state_file(), std::ios::trunc) << state.dump();

  auto worker = agent.start_worker();
  EXPECT_TRUE(eventually([&] {
    auto status = status_json();
    return status["lastError"].is_string() &&
           status["lastError"].get<std::string>().find("pair it again") != std::string::npos;
  })) << agent.status().out;
  EXPECT_EQ(status_json()["configured"], true);
  EXPECT_FALSE(browser.device_connected());

  ASSERT_EQ(agent.run({"set-root", "--root-dir", scratch.make_dir("other").string()}).exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(agent.state_file())).value("deviceToken", ""),
            "an-earlier-token");
}

// Another user who can write a folder above the agent's (or the agent's own) could put a pairing
// of theirs in place of state.json under a running worker, which followed it within a second and
// sent them the shared folder. The worker keeps the pairing it has; `status` says what is wrong.
TEST_F(WorkerTest, NeverFollowsAStateFileThatIsNotTheUsersAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files that another user owns";
  auto worker = start_connected_worker();
  ServiceProcess theirs;
  BrowserSession their_browser(theirs.base_url());
  Agent planted(scratch.path() / "their-config");
  ASSERT_EQ(planted.pair(theirs.base_url(), their_browser.new_pair_code(), share).exit_code, 0);

  // In one rename, as a writer of the folder would put it there.
  const auto swapped = agent.config_dir() / "swapped";
  std::filesystem::copy_file(planted.state_file(), swapped);
  ASSERT_EQ(chown(swapped.c_str(), 65534, 65534), 0);
  std::filesystem::rename(swapped, agent.state_file());

  // Only the worker's one-second look (state.json, then the beat) moves its status file's time
  // while nothing else changes: after two moves it has looked at the new file at least once.
  const auto status_file = agent.config_dir() / "status.json";
  for (int move = 0; move < 2; ++move) {
    const auto before = stamp(status_file).modified;
    ASSERT_TRUE(eventually([&] { return stamp(status_file).modified > before; }));
  }
  EXPECT_TRUE(browser.device_connected());
  EXPECT_EQ(browser.list("").status, 200u);
  EXPECT_FALSE(their_browser.device_connected());
  RunResult status = agent.status();
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_NE(status.err.find(agent.state_file().string() + " belongs to another user"),
            std::string::npos)
      << status.err;
}

}  // namespace
}  // namespace agent_contract
