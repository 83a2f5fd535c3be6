// The agent and the desktop's session bus: a kept worker outlives the session that started it,
// so the bus whose address it inherited closes under it at logout. Nothing of the agent may
// hang on that bus; a process that did (GDBus, through GIO's proxy or settings modules) ended
// with it. Each test runs a private bus of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

// The child processes are started without a PATH search.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

class SessionBus {
 public:
  SessionBus()
      : daemon_({program_on_path("dbus-daemon"), "--session", "--nofork", "--print-address=1"}, {},
                Output::capture_stdout) {
    address_ = daemon_.read_line(kPatience).value_or("");
  }

  const std::string& address() const { return address_; }

  // What a logout does to it.
  void end() {
    daemon_.signal_group(SIGTERM);
    EXPECT_TRUE(daemon_.wait_exit(kPatience).has_value());
  }

  // The names of every client connected now. The bus names its clients ":1.0", ":1.1", ... in
  // the order they come, so an asker that is ":1.0" is the first client this bus ever had.
  std::string names_asked_as_first_client() const {
    RunResult asked = run_to_end(
        {program_on_path("dbus-send"), "--bus=" + address_, "--print-reply",
         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
        {});
    EXPECT_EQ(asked.exit_code, 0) << asked.err;
    return asked.out;
  }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// The names of the threads of a live process.
std::multiset<std::string> thread_names(pid_t pid) {
  std::multiset<std::string> names;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.insert(name);
  }
  return names;
}

class SessionBusTest : public PairedAgentTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(bus.address().rfind("unix:", 0), 0u) << "dbus-daemon gave no address";
    PairedAgentTest::SetUp();
  }

  std::map<std::string, std::string> under_bus() const {
    auto env = agent.environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    return env;
  }

  SessionBus bus;
};

TEST_F(SessionBusTest, AWorkerStartedUnderASessionBusStaysLinkedWhenTheBusEnds) {
  ChildProcess worker({AGENT_PATH, "run"}, under_bus(), Output::discard);
  ASSERT_TRUE(eventually([&] { return status_json().value("connected", false); }))
      << agent.status().out;
  ASSERT_TRUE(eventually([&] { return browser.device_connected(); }));
  // A download too: its connection is made apart from the link's.
  ASSERT_EQ(browser.download("hello.txt").body, "hello\n");

  for (const char* bus_thread : {"gdbus", "dconf worker"})
    EXPECT_EQ(thread_names(worker.pid()).count(bus_thread), 0u) << bus_thread;

  bus.end();

  // GDBus ended such a worker within milliseconds; a second is plenty to see it live on.
  EXPECT_FALSE(worker.wait_exit(std::chrono::seconds(2)).has_value()) << "the worker ended";
  auto status = status_json();
  EXPECT_EQ(status["connected"], true) << status.dump();
  EXPECT_EQ(status["workerPid"], worker.pid());
  EXPECT_TRUE(browser.device_connected());
}

// Every command the application runs, each under the bus: none of them may even connect to it.
TEST_F(SessionBusTest, NoCommandOfTheAgentConnectsToTheSessionBus) {
  const auto other = scratch.make_dir("other");
  const std::vector<std::vector<std::string>> commands = {
      {"capabilities", "--json"},
      {"status", "--json"},
      {"pair", "--api-base", service.base_url(), "--pair-code", browser.new_pair_code(),
       "--root-dir", share.string()},
      {"set-root", "--root-dir", other.string()},
  };
  for (const auto& command : commands) {
    std::vector<std::string> argv = {AGENT_PATH};
    argv.insert(argv.end(), command.begin(), command.end());
    RunResult result = run_to_end(argv, under_bus());
    EXPECT_EQ(result.exit_code, 0) << command.front() << ": " << result.err;
  }
  {
    ChildProcess worker({AGENT_PATH, "run"}, under_bus(), Output::discard);
    ASSERT_TRUE(eventually([&] { return status_json().value("connected", false); }))
        << agent.status().out;
    ASSERT_EQ(browser.list("").status, 200u);
  }

  const std::string names = bus.names_asked_as_first_client();
  EXPECT_NE(names.find("\":1.0\""), std::string::npos) << names;
}

}  // namespace
}  // namespace agent_contract
