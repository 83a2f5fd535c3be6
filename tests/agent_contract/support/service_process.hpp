#pragma once

// The real pairing service on a free loopback port, and the agent pointed at a private config
// folder: the two programs under test, wired the way a user would wire them.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

namespace agent_contract {

class ServiceProcess {
 public:
  // Starts zelvane-service with --port 0 and `extra_args`, and waits for its listening line.
  explicit ServiceProcess(std::vector<std::string> extra_args = {});

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  unsigned port() const { return port_; }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string base_url_;
  unsigned port_ = 0;
};

// Runs the agent binary with XDG_CONFIG_HOME set to its own folder.
class Agent {
 public:
  explicit Agent(std::filesystem::path config_home) : config_home_(std::move(config_home)) {}

  RunResult run(const std::vector<std::string>& args) const;
  RunResult status() const { return run({"status", "--json"}); }
  RunResult pair(const std::string& api_base, const std::string& code,
                 const std::filesystem::path& root) const {
    return run({"pair", "--api-base", api_base, "--pair-code", code, "--root-dir", root.string()});
  }
  // Starts `agent run` as the application does: own session, all streams on /dev/null.
  std::unique_ptr<ChildProcess> start_worker() const;

  std::filesystem::path state_file() const { return config_home_ / "zelvane-agent" / "state.json"; }
  std::map<std::string, std::string> environment() const {
    return {{"XDG_CONFIG_HOME", config_home_.string()}};
  }

 private:
  std::filesystem::path config_home_;
};

}  // namespace agent_contract
