// `agent run` as the application drives it: started in its own session with all streams on
// /dev/null, watched through `status --json`, stopped with SIGTERM to its process group.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

using WorkerTest = PairedAgentTest;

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

}  // namespace
}  // namespace agent_contract
