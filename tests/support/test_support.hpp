#pragma once

// Shared fixtures: temporary folders, a recording application handle and the
// scriptable fake agent.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_client/child_worker_process.hpp"
#include "agent_client/process_agent_client.hpp"
#include "prefs/prefs_file.hpp"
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
  // Blocks until an event (from the `from`th on) satisfies `predicate` or
  // `timeout` passes.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& predicate,
                std::chrono::milliseconds timeout, size_t from = 0);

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
// An agent client for `agent_path` (nothing: searched for) whose calls keep to
// short limits.
AgentClientSettings fast_agent_settings(std::optional<std::string> agent_path);

// A supervisor wired to a real agent executable (the fake one unless told
// otherwise), a preferences file of its own and an application handle that
// records every event. Destroying it ends any worker it still records.
class SupervisorRig {
 public:
  explicit SupervisorRig(SupervisorSettings settings = fast_settings(),
                         std::optional<std::string> agent_path = FakeAgent::binary());
  SupervisorRig(SupervisorSettings settings, AgentClientSettings agent_settings);
  ~SupervisorRig();

  std::string prefs_file() const { return prefs_dir.file("prefs.json"); }
  // The "desiredState" word in the saved file.
  std::string saved_desired_state() const;

  RecordingApp app;
  TempDir prefs_dir;
  ProcessAgentClient agent;
  FilePrefsStore prefs;
  AgentSupervisor supervisor;
};

// What the tests do to a supervisor that the application never does: reach
// into its state to set up a case.
class SupervisorInternals {
 public:
  static void set_desired(AgentSupervisor& supervisor, Connection desired);
  static void set_keep_alive(AgentSupervisor& supervisor, bool keep_alive);
  static void set_exiting(AgentSupervisor& supervisor);
  static bool exiting(AgentSupervisor& supervisor);
  // A real process is recorded as the agent client hands it over.
  static void record_worker(AgentSupervisor& supervisor, platform::ChildProcess worker);
  static void record_worker(AgentSupervisor& supervisor, std::unique_ptr<WorkerProcess> worker);
  static Result<void> record_started_worker(AgentSupervisor& supervisor,
                                            platform::ChildProcess worker);
  static Result<void> save_prefs(AgentSupervisor& supervisor);
  // Forces the recorded worker's tree down and waits for it, if one is recorded.
  static void kill_recorded_worker(AgentSupervisor& supervisor);
};

// What differs between systems (test_support_posix.cpp, test_support_win32.cpp).

// A new, empty folder under the system's temporary folder.
std::string make_temporary_folder();
// Sets a variable in this process's environment, which children inherit.
void set_environment_variable(const std::string& name, const std::string& value);
// Whether a process with this id is alive (a zombie counts as ended).
bool process_alive(int pid);
// Ends the process with this id at once.
void kill_process(int pid);
// Holds the process with this id still, and lets it go on (POSIX: SIGSTOP and
// SIGCONT). Whether this system can; elsewhere nothing happens.
bool pause_process(int pid);
void continue_process(int pid);
// Whether this is a POSIX system: signals end processes, "#!" scripts run.
bool posix_system();

// Remembers pids started during the run so the suite can check none survive.
void remember_pids(const std::vector<int>& pids);

}  // namespace zelvane::testing
