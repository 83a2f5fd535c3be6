#pragma once

// Stand-ins kept in memory for what the supervisor reaches outside itself:
// an agent that answers from fields, preferences that live in a variable, and
// an application handle that drops every event. For the logic alone; the
// lifecycle tests use the fake agent, a real process.

#include <optional>
#include <string>

#include "agent_client/agent_client.hpp"
#include "agent_client/agent_texts.hpp"
#include "agent_command_line.hpp"
#include "prefs/prefs_store.hpp"
#include "supervisor/app_handle.hpp"

namespace zelvane::testing {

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

  Result<AgentCapabilities> capabilities() override {
    AgentCapabilities declared;
    declared.lifecycle_model = agent_command_line::kManagedWorkerModel;
    return declared;
  }
  Result<AgentStatusResult> status() override { return answer; }
  Result<std::optional<AgentStatusResult>> read_status_file() override {
    return make_error(agent_texts::kNoStatusFile);
  }
  Result<void> pair(const PairRequest&) override { return {}; }
  Result<void> set_root(const std::string& root_dir) override {
    answer.root_dir = root_dir;
    return {};
  }
  Result<platform::ChildProcess> spawn_worker() override {
    return make_error(std::string(agent_texts::kSpawnFailed) + "no processes here");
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
