#pragma once

// Shared fixtures: temporary folders, a recording application handle and the
// scriptable fake agent.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "supervisor/agent_supervisor.hpp"

namespace zelvane::testing {

// A fresh folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);

// Records every event it is asked to emit; safe to use from several threads.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const std::string& json_payload) override;

  std::vector<nlohmann::json> statuses() const;
  std::vector<std::string> phases() const;
  size_t count() const;
  // Blocks until an event satisfies `predicate` or `timeout` passes.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& predicate,
                std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<nlohmann::json> payloads_;
};

// The fake agent with its own folder and scenario.
class FakeAgent {
 public:
  FakeAgent();
  ~FakeAgent();

  static std::string binary();
  const std::string& dir() const { return dir_.path(); }
  void set_scenario(const nlohmann::json& scenario);
  // Each invocation's arguments (without the program), in order.
  std::vector<std::vector<std::string>> invocations() const;
  size_t count(const std::string& subcommand) const;
  // Makes a worker started with "exitOnRequest" end now.
  void request_worker_exit();
  // Process ids of every "run" worker and grandchild this fake started.
  std::vector<int> worker_pids() const;

 private:
  TempDir dir_;
};

// Settings with short durations so lifecycle tests run fast.
SupervisorSettings fast_settings();

// A supervisor whose agent is `agent`, already resolved.
std::unique_ptr<AgentSupervisor> supervisor_with_agent(
    const std::string& agent, SupervisorSettings settings = fast_settings());

// Whether a process with this id is alive (a zombie counts as ended).
bool process_alive(int pid);

// Remembers pids started during the run so the suite can check none survive.
void remember_pids(const std::vector<int>& pids);

// Makes a lock poisoned by leaving it through an exception.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto access = guarded.lock();
    throw 1;
  } catch (int) {
  }
}

}  // namespace zelvane::testing
