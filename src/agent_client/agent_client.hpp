#pragma once

// What the application asks of the agent. The supervisor reaches the agent
// only through this interface, so its logic can also run against an agent
// kept in memory.

#include <chrono>
#include <memory>
#include <string>

#include "agent_client/agent_command.hpp"
#include "agent_client/worker_process.hpp"
#include "result.hpp"

namespace zelvane {

// The three values "agent pair" is run with, already trimmed and checked.
struct PairRequest {
  std::string api_base_url;
  std::string pair_code;
  std::string root_dir;
};

struct StatusFileAge {
  std::chrono::milliseconds age;
  std::chrono::seconds beat;
};

class AgentClient {
 public:
  virtual ~AgentClient() = default;

  // Every call first finds the agent executable; when that fails, its text is
  // the call's error ("Agent binary not found. …" and the like). Every call
  // has a time limit and a limit on what the agent may print; past either,
  // the call fails with a sentence that says so.

  // What the agent declares of itself ("capabilities --json").
  // Error: "failed to read agent capabilities: …" and the like.
  virtual Result<AgentCapabilities> capabilities() = 0;

  // The agent's view of its pairing, link and folder ("status --json"). An
  // agent that says it is not paired (exit code 2) gives configured = false.
  // Error: "failed to check agent status: …", "agent status check failed: …"
  // or "failed to parse agent status: …".
  virtual Result<AgentStatusResult> status() = 0;

  // What the running worker last wrote in its status file (an agent whose
  // capabilities name one), read and checked as status() reads an answer:
  // the link's state without starting a process. Nothing while no file is
  // there. Error: the agent keeps no such file, or it cannot be read or
  // understood (the text is for the log).
  virtual Result<std::optional<AgentStatusResult>> read_status_file() = 0;

  // How long ago the running worker last vouched for its status file (an
  // agent whose capabilities name the file and its beat), with that beat.
  // Nothing while there is no such file or the agent keeps no beat. Error:
  // the file cannot be looked at (the text is for the log).
  virtual Result<std::optional<StatusFileAge>> status_file_age() = 0;

  // Pairs this computer ("pair"). Error: "failed to launch agent pair: …" or
  // "Pairing failed: " and the agent's own words.
  virtual Result<void> pair(const PairRequest& request) = 0;

  // Changes the shared folder ("set-root"). Error: "failed to update shared
  // folder: …" or "Unable to update shared folder: " and the agent's words.
  virtual Result<void> set_root(const std::string& root_dir) = 0;

  // Starts the long-running worker ("run") and returns as soon as it exists.
  // Error: "failed to spawn agent worker: " and the system's text.
  virtual Result<std::unique_ptr<WorkerProcess>> spawn_worker() = 0;

  // Takes over the worker the agent's status named ("workerPid") once it is
  // verified to be one of ours running this agent (see platform::adopt_worker).
  // Error: why it is not taken over.
  virtual Result<std::unique_ptr<WorkerProcess>> adopt_worker(long long pid) = 0;

  // Ends every call in flight and every call made later, at once, with all
  // the processes each started: the application is exiting. The calls fail.
  virtual void cancel_calls_in_flight() = 0;
};

}  // namespace zelvane
