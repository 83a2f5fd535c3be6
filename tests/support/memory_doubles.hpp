#pragma once

// Stand-ins kept in memory for what the supervisor reaches outside itself:
// an agent that answers from fields, a worker that ends when told, a clock
// whose waits pass at once, preferences that live in a variable, and an
// application handle that drops every event. For the logic alone; the
// lifecycle tests use the fake agent, a real process. Each is used by one
// thread at a time.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/agent_client.hpp"
#include "agent_client/agent_texts.hpp"
#include "agent_client/worker_process.hpp"
#include "agent_command_line.hpp"
#include "prefs/prefs_store.hpp"
#include "supervisor/app_handle.hpp"
#include "supervisor/supervisor_clock.hpp"

namespace zelvane::testing {

// What happened to a MemoryWorker, kept apart from it so that a test still
// sees it once the supervisor has dropped the worker.
struct MemoryWorkerState {
  int id = 0;
  // Otherwise the gentle signal is ignored and only a forced one ends it.
  bool obeys_gentle = true;
  // Stopped by a signal, as a test says.
  std::atomic<bool> paused{false};
  std::optional<platform::ExitStatus> ended;
  std::vector<platform::TreeSignal> signals;
  int kills = 0;

  // The worker's own end; a later one changes nothing.
  void end(platform::ExitStatus status) {
    if (!ended) ended = status;
  }
  bool running() const { return !ended; }
};

// A worker that runs until told to end (or signalled, or killed). Its end
// cannot be watched: the exit monitor looks for it every period.
class MemoryWorker : public WorkerProcess {
 public:
  explicit MemoryWorker(std::shared_ptr<MemoryWorkerState> state) : state_(std::move(state)) {}

  int id() const override { return state_->id; }
  Result<std::optional<platform::ExitStatus>> poll_exit() override { return state_->ended; }
  Result<platform::ExitStatus> wait() override {
    if (!state_->ended) return make_error("a worker in memory that runs never ends by waiting");
    return *state_->ended;
  }
  // The limit passes at once.
  Result<std::optional<platform::ExitStatus>> wait_for(std::chrono::milliseconds) override {
    return state_->ended;
  }
  Result<platform::EndWatch> watch_end() const override {
    return make_error("a worker in memory cannot be watched");
  }
  Result<bool> is_paused() const override { return state_->paused.load(); }
  void signal_tree(platform::TreeSignal signal) override {
    state_->signals.push_back(signal);
    if (signal == platform::TreeSignal::kForced || state_->obeys_gentle)
      state_->end({.code = std::nullopt, .signal = 15});
  }
  Result<void> kill() override {
    ++state_->kills;
    state_->end({.code = std::nullopt, .signal = 9});
    return {};
  }
  void kill_descendants() override {}

 private:
  std::shared_ptr<MemoryWorkerState> state_;
};

// Every pause jumps straight to its deadline unless its condition already
// holds, so the longest wait passes in no time and ends as it would.
class JumpingClock : public SupervisorClock {
 public:
  time_point now() override { return now_.load(); }
  void pause_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                   const std::function<bool()>& done) override {
    if (!done()) now_.store(std::max(now_.load(), deadline));
  }
  // How far it has jumped.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.load() - time_point{});
  }

 private:
  std::atomic<time_point> now_{time_point{}};
};

class MemoryAgent : public AgentClient {
 public:
  // Paired, not connected, sharing "/shared".
  AgentStatusResult answer = [] {
    AgentStatusResult paired;
    paired.configured = true;
    paired.connected = false;
    paired.ws_connected = false;
    paired.root_dir = "/shared";
    return paired;
  }();

  // Called as status() is asked, before it answers, with how many times it
  // has been (1 the first): the moment a test changes the answer or a worker.
  std::function<void(int)> on_status;
  int status_calls = 0;
  // Whether spawn_worker hands out MemoryWorkers; otherwise it fails.
  bool spawns_workers = false;
  // Whether the status names the worker, and adopt_worker takes over the one
  // it names (a new MemoryWorker with that id); otherwise it refuses.
  bool adopts_workers = false;
  // Called as adopt_worker checks the worker, before it answers.
  std::function<void()> on_adopt;
  bool workers_obey_gentle = true;
  // Every worker handed out, in order.
  std::vector<std::shared_ptr<MemoryWorkerState>> workers;

  Result<AgentCapabilities> capabilities() override {
    AgentCapabilities declared;
    declared.lifecycle_model = agent_command_line::kManagedWorkerModel;
    declared.reports_worker_pid = adopts_workers;
    return declared;
  }
  Result<AgentStatusResult> status() override {
    ++status_calls;
    if (on_status) on_status(status_calls);
    return answer;
  }
  Result<std::optional<AgentStatusResult>> read_status_file() override {
    return make_error(agent_texts::kNoStatusFile);
  }
  Result<std::optional<StatusFileAge>> status_file_age() override {
    return std::optional<StatusFileAge>();
  }
  Result<void> pair(const PairRequest&) override { return {}; }
  Result<void> set_root(const std::string& root_dir) override {
    answer.root_dir = root_dir;
    return {};
  }
  Result<std::unique_ptr<WorkerProcess>> spawn_worker() override {
    if (!spawns_workers)
      return make_error(std::string(agent_texts::kSpawnFailed) + "no processes here");
    return std::unique_ptr<WorkerProcess>(std::make_unique<MemoryWorker>(new_worker()));
  }
  Result<std::unique_ptr<WorkerProcess>> adopt_worker(long long pid) override {
    if (on_adopt) on_adopt();
    if (!adopts_workers) return make_error("not a worker started by this application");
    auto state = new_worker();
    state->id = static_cast<int>(pid);
    return std::unique_ptr<WorkerProcess>(std::make_unique<MemoryWorker>(state));
  }

  // A new worker, remembered: what spawn_worker hands out, and what a test
  // records as one an earlier start left running.
  std::shared_ptr<MemoryWorkerState> new_worker() {
    auto state = std::make_shared<MemoryWorkerState>();
    state->id = 1000 + static_cast<int>(workers.size());
    state->obeys_gentle = workers_obey_gentle;
    workers.push_back(state);
    return state;
  }
  void cancel_calls_in_flight() override {}
};

class MemoryPrefs : public PrefsStore {
 public:
  std::optional<SupervisorPrefs> stored;

  std::optional<SupervisorPrefs> load() override { return stored; }
  Result<void> save(const SupervisorPrefs& prefs) override {
    stored = prefs;
    return {};
  }
};

class SilentApp : public AppHandle {
 public:
  void emit(std::string_view, const std::string&) override {}
};

}  // namespace zelvane::testing
