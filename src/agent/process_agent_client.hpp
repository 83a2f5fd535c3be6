#pragma once

// The real agent: an executable run once per question, and once more for the
// long-running worker.

#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_binary.hpp"
#include "agent/agent_client.hpp"

namespace zelvane {

class ProcessAgentClient : public AgentClient {
 public:
  // `agent_path`: an agent already found (tests); otherwise it is looked for
  // on first use and, once found, kept for the rest of the run.
  explicit ProcessAgentClient(AgentSearch search = {},
                              std::optional<std::string> agent_path = std::nullopt);

  Result<AgentCapabilities> capabilities() override;
  Result<AgentStatusResult> status() override;
  Result<void> pair(const PairRequest& request) override;
  Result<void> set_root(const std::string& root_dir) override;
  Result<platform::ChildProcess> spawn_worker() override;

  // The agent's path: the one kept, else found now. Holds the path lock while
  // candidates run, so two callers never search at once.
  Result<std::string> resolve_agent_binary();

 private:
  const AgentSearch search_;
  std::mutex path_mutex_;  // never held together with another lock
  std::optional<std::string> agent_path_;
  std::optional<AgentCapabilities> capabilities_;
};

}  // namespace zelvane
