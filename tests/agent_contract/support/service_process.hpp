#pragma once

// The real pairing service on a free loopback port, and the agent pointed at a private config
// folder: the two programs under test, wired the way a user would wire them.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

namespace agent_contract {

class ServiceProcess {
 public:
  // Starts zelvane-service with --port 0 and `extra_args`, its database in a scratch folder of its
  // own, and waits for its listening line. `descriptor_limit` caps its open descriptors (soft and
  // hard), as a hostile or small system would.
  explicit ServiceProcess(std::vector<std::string> extra_args = {},
                          std::optional<unsigned> descriptor_limit = std::nullopt);

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  unsigned port() const { return port_; }
  ChildProcess& process() { return *process_; }
  // The service's database file.
  std::filesystem::path database() const;

  // Stops the service with SIGTERM and starts it again on the same port with the same database.
  void restart();
  // restart() in two steps, for an outage between them: stop() leaves the
  // port and the database as they were, start_again() takes both up again.
  void stop();
  void start_again();

  // Starts it once more over the same database and returns what it printed and its exit code,
  // for a start that is expected to be refused (the running one must be stopped first).
  RunResult start_expecting_refusal() const;

 private:
  void start(unsigned port);
  std::map<std::string, std::string> environment() const;

  ScratchDir data_;
  std::vector<std::string> extra_args_;
  std::optional<unsigned> descriptor_limit_;
  std::unique_ptr<ChildProcess> process_;
  std::string base_url_;
  unsigned port_ = 0;
};

// Runs the agent binary with XDG_CONFIG_HOME set to its own folder, and `more_environment`.
class Agent {
 public:
  explicit Agent(std::filesystem::path config_home,
                 std::map<std::string, std::string> more_environment = {})
      : config_home_(std::move(config_home)), more_environment_(std::move(more_environment)) {}

  RunResult run(const std::vector<std::string>& args) const;
  RunResult status() const { return run({"status", "--json"}); }
  RunResult pair(const std::string& api_base, const std::string& code,
                 const std::filesystem::path& root) const {
    return run({"pair", "--api-base", api_base, "--pair-code", code, "--root-dir", root.string()});
  }
  // Starts `agent run` as the application does: own session, all streams on /dev/null; with
  // `more_environment` added to its environment.
  std::unique_ptr<ChildProcess> start_worker(
      const std::map<std::string, std::string>& more_environment = {}) const;

  std::filesystem::path config_dir() const { return config_home_ / "zelvane-agent"; }
  std::filesystem::path state_file() const { return config_dir() / "state.json"; }
  std::map<std::string, std::string> environment() const {
    auto variables = more_environment_;
    variables["XDG_CONFIG_HOME"] = config_home_.string();
    return variables;
  }

 private:
  std::filesystem::path config_home_;
  std::map<std::string, std::string> more_environment_;
};

// Under AddressSanitizer or ThreadSanitizer every byte has a shadow (and freed memory waits in
// quarantine), so a bound on resident memory says nothing about the program there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif

// The peak resident memory of a live process (VmHWM), in KiB; 0 when it cannot be read.
unsigned long peak_memory_kib(pid_t pid);
// Its resident memory now (VmRSS), in KiB; 0 when it cannot be read.
unsigned long resident_memory_kib(pid_t pid);
// How many descriptors it has open now.
unsigned open_descriptors(pid_t pid);

}  // namespace agent_contract
