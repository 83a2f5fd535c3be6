#pragma once

// The real agent: an executable run once per question, and once more for the
// long-running worker.

#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "agent_client/agent_binary.hpp"
#include "agent_client/agent_client.hpp"

namespace zelvane {

using namespace std::chrono_literals;

struct AgentClientSettings {
  // Where the agent is looked for.
  AgentSearch search;
  // An agent already found (tests); otherwise it is looked for on first use
  // and, once found, kept for the rest of the run.
  std::optional<std::string> agent_path;
  // How long a question ("capabilities", "status") and a change ("pair",
  // "set-root") may take, and how much the agent may print on each stream.
  std::chrono::milliseconds question_limit = 15s;
  std::chrono::milliseconds change_limit = 60s;
  size_t max_answer_bytes = 1024 * 1024;
};

class ProcessAgentClient : public AgentClient {
 public:
  explicit ProcessAgentClient(AgentClientSettings settings = {});

  Result<AgentCapabilities> capabilities() override;
  Result<AgentStatusResult> status() override;
  Result<std::optional<AgentStatusResult>> read_status_file() override;
  Result<std::optional<StatusFileAge>> status_file_age() override;
  Result<void> pair(const PairRequest& request) override;
  Result<void> set_root(const std::string& root_dir) override;
  Result<std::unique_ptr<WorkerProcess>> spawn_worker() override;
  Result<std::unique_ptr<WorkerProcess>> adopt_worker(long long pid) override;
  void cancel_calls_in_flight() override;

  // The agent's path: the one kept, else found now. Holds the path lock while
  // candidates run, so two callers never search at once.
  Result<std::string> resolve_agent_binary();

 private:
  platform::RunLimits question_limits() const;
  platform::RunLimits change_limits() const;
  // Runs "status" itself; status() lets callers share one run.
  Result<AgentStatusResult> ask_status();
  // An answer as the window may use it: what the agent did not declare it
  // reports is dropped, long texts are cut.
  AgentStatusResult believed(AgentStatusResult answer, const AgentCapabilities& declared);
  // An agent text as the window shows it; a cut one goes to the log whole.
  std::optional<std::string> shown(std::optional<std::string> text);

  const AgentClientSettings settings_;
  platform::RunningCalls calls_;
  std::mutex path_mutex_;  // never held together with another lock
  std::optional<std::string> agent_path_;
  std::optional<AgentCapabilities> capabilities_;
  size_t last_long_text_logged_ = 0;
  // The "status" run in flight, which a caller arriving meanwhile joins
  // rather than waiting out a second run. Never held with another lock.
  std::mutex status_question_mutex_;
  std::optional<std::shared_future<Result<AgentStatusResult>>> status_question_;
};

}  // namespace zelvane
