// A compressed day of the connection, with the real agent and the real
// pairing service: outages of the service, the worker paused and let go on,
// the window closed and opened again with keep-alive on and off. At every
// sample what the window shows matches what is true (the worker alive,
// paused or gone; its link up or down) within a bound, and at the end the
// application's process holds what it held before.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_client/process_agent_client.hpp"
#include "prefs/prefs_file.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "support/browser_session.hpp"
#include "support/process_census.hpp"
#include "support/service_process.hpp"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kRounds = 3;
// What the window shows must catch up with the truth within this.
constexpr auto kShownWithin = 10s;
// The agent retries a lost link after 1, 2, 4, 8 … s: after an outage of a
// few seconds it is back within this.
constexpr auto kRelinkWithin = 40s;
constexpr auto kOutage = 3s;
constexpr size_t kMemorySlackKib = 4096;

// The window: the last status it was given.
class Window : public AppHandle {
 public:
  void emit(std::string_view, const std::string& json_payload) override {
    std::lock_guard lock(mutex_);
    last_ = json::parse(json_payload);
  }
  json last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  json last_;
};

AgentClientSettings agent_settings() {
  AgentClientSettings settings;
  settings.agent_path = std::string(AGENT_PATH);
  return settings;
}

// The application as one run of it: opened, then closed by its window.
struct Application {
  explicit Application(const std::string& prefs_file)
      : client(agent_settings()), prefs(prefs_file), supervisor(client, prefs, window) {
    supervisor.apply_stored_wishes();
    supervisor.start_watch_loop(AgentSupervisor::FirstPass::kProbe);
  }
  ~Application() { supervisor.handle_exit(); }

  Window window;
  ProcessAgentClient client;
  FilePrefsStore prefs;
  AgentSupervisor supervisor;
};

enum class Worker { kGone, kPaused, kLinked, kUnlinked };

const char* describe(Worker worker) {
  switch (worker) {
    case Worker::kGone:
      return "no worker";
    case Worker::kPaused:
      return "a paused worker";
    case Worker::kLinked:
      return "a linked worker";
    case Worker::kUnlinked:
      return "a worker without its link";
  }
  return "?";
}

bool paused(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

class ConnectionDay : public ::testing::Test {
 protected:
  ConnectionDay()
      : agent(scratch.path() / "config"),
        browser(service.base_url()),
        share(scratch.make_dir("share")) {}

  void SetUp() override {
    // The application's agent calls and its worker find the same pairing.
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    scratch.write("share/hello.txt", "hello\n");
    auto paired = agent.pair(service.base_url(), browser.new_pair_code(), share);
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
  }

  std::string prefs_file() const { return (scratch.path() / "prefs.json").string(); }

  // The truth, from the agent's lock holder, the system and the service.
  std::pair<Worker, int> truth() {
    auto status = json::parse(agent.status().out, nullptr, false);
    if (!status.is_object() || !status.contains("workerPid")) return {Worker::kGone, 0};
    const int pid = status["workerPid"];
    if (paused(pid)) return {Worker::kPaused, pid};
    bool linked = false;
    try {
      linked = browser.device_connected() && status.value("wsConnected", false);
    } catch (const std::exception&) {
      // The service is away: no link.
    }
    return {linked ? Worker::kLinked : Worker::kUnlinked, pid};
  }

  // Whether `shown` tells `worker` truly: "connected" exactly for a linked
  // worker; without a worker nothing that claims one; never "starting"
  // outside a start.
  static bool tells(const json& shown, Worker worker) {
    if (!shown.is_object()) return false;
    const std::string phase = shown.value("phase", "");
    switch (worker) {
      case Worker::kLinked:
        return phase == "connected" && shown["actual"] == "connected";
      case Worker::kGone:
        return phase == "disconnected" && shown["actual"] == "disconnected";
      case Worker::kPaused:
      case Worker::kUnlinked:
        return phase == "error" && shown["actual"] == "disconnected" && shown["error"].is_string();
    }
    return false;
  }

  // Waits until the truth is `expected` (it may take the agent a while), then
  // until the window shows it.
  void expect_shown(Application& app, Worker expected, std::chrono::seconds truth_within,
                    const std::string& moment) {
    const auto deadline = std::chrono::steady_clock::now() + truth_within;
    while (truth().first != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    ASSERT_EQ(describe(truth().first), std::string(describe(expected))) << moment;
    const auto shown_by = std::chrono::steady_clock::now() + kShownWithin;
    while (!tells(app.window.last(), expected) && std::chrono::steady_clock::now() < shown_by)
      std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tells(app.window.last(), expected))
        << moment << ": " << describe(expected) << " shown as " << app.window.last().dump();
  }

  // One round of the day; `app` is open with the worker linked, and stays so.
  void live_a_round(std::unique_ptr<Application>& app, int round) {
    const std::string at = "round " + std::to_string(round) + ", ";

    service.stop();
    expect_shown(*app, Worker::kUnlinked, 10s, at + "the service stopped");
    std::this_thread::sleep_for(kOutage);
    service.start_again();
    expect_shown(*app, Worker::kLinked, kRelinkWithin, at + "the service back");

    const int pid = truth().second;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    expect_shown(*app, Worker::kPaused, 5s, at + "the worker paused");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    expect_shown(*app, Worker::kLinked, kRelinkWithin, at + "the worker let go on");

    // Closed with keep-alive on, and opened again during an outage.
    ASSERT_TRUE(app->supervisor.set_keep_alive_on_exit(true).ok());
    app.reset();
    EXPECT_EQ(truth().second, pid) << at << "a kept worker runs on";
    service.stop();
    app = std::make_unique<Application>(prefs_file());
    expect_shown(*app, Worker::kUnlinked, 10s, at + "opened during an outage");
    EXPECT_EQ(app->supervisor.worker_id(), pid) << at << "the kept worker is taken over";
    service.start_again();
    expect_shown(*app, Worker::kLinked, kRelinkWithin, at + "the service back after the reopen");

    // Closed with keep-alive off: the worker goes with the window.
    ASSERT_TRUE(app->supervisor.set_keep_alive_on_exit(false).ok());
    app.reset();
    app = std::make_unique<Application>(prefs_file());
    expect_shown(*app, Worker::kGone, 10s, at + "opened after a close without keep-alive");
    auto started = app->supervisor.start_worker();
    ASSERT_TRUE(started.ok()) << started.error();
    expect_shown(*app, Worker::kLinked, kRelinkWithin, at + "connected again");
  }

  agent_contract::ScratchDir scratch;
  agent_contract::ServiceProcess service;
  agent_contract::Agent agent;
  agent_contract::BrowserSession browser;
  std::filesystem::path share;
};

TEST_F(ConnectionDay, WhatTheWindowShowsStaysTrueAndNothingIsLeftOver) {
  auto app = std::make_unique<Application>(prefs_file());
  auto started = app->supervisor.start_worker();
  ASSERT_TRUE(started.ok()) << started.error();
  expect_shown(*app, Worker::kLinked, kRelinkWithin, "the first Connect");
  // The first round warms up what stays for the process's life (the
  // allocator's arenas, the libraries' caches).
  live_a_round(app, 1);
  if (HasFatalFailure()) return;
  const auto before = testing::take_census();

  for (int round = 2; round <= kRounds && !HasFatalFailure(); ++round)
    live_a_round(app, round);

  const auto after = testing::take_census();
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  if (agent_contract::kMemoryIsMeasurable) {
    EXPECT_LE(after.resident_kib, before.resident_kib + kMemorySlackKib);
  }

  // Disconnected at the end: no worker of this test runs on.
  ASSERT_TRUE(app->supervisor.disconnect_worker().ok());
  app.reset();
  EXPECT_EQ(truth().first, Worker::kGone);
}

}  // namespace
}  // namespace zelvane
