#pragma once

// Stand-ins kept in memory for what the supervisor reaches outside itself:
// an agent that answers from fields, preferences that live in a variable, and
// an application handle that drops every event. For the logic alone; the
// lifecycle tests use the fake agent, a real process.

#include <optional>
#include <string>

#include "agent/agent_client.hpp"
#include "prefs/prefs_store.hpp"
#include "supervisor/app_handle.hpp"

namespace zelvane::testing {

class MemoryAgent : public AgentClient {
 public:
  AgentStatusResult answer{true, false, false, std::nullopt, "/shared", std::nullopt, std::nullopt};

  Result<AgentCapabilities> capabilities() override {
    return AgentCapabilities{"managed-worker-v1", false, false};
  }
  Result<AgentStatusResult> status() override { return answer; }
  Result<std::optional<AgentStatusResult>> read_status_file() override {
    return make_error("this agent keeps no status file");
  }
  Result<void> pair(const PairRequest&) override { return {}; }
  Result<void> set_root(const std::string& root_dir) override {
    answer.root_dir = root_dir;
    return {};
  }
  Result<platform::ChildProcess> spawn_worker() override {
    return make_error("failed to spawn agent worker: no processes here");
  }
  Result<platform::ChildProcess> adopt_worker(long long) override {
    return make_error("not a worker started by this application");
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
