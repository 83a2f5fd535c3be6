/*
 * Launches the service and agent binaries as child processes with private data and config folders,
 * and reads memory and descriptor figures of a process from /proc. Construction and start_again()
 * both go through start(), which returns only once the service has printed its address. That line
 * supplies the base URL and the port, and a later start reuses the port.
 */
#include "support/service_process.hpp"

#include <csignal>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace agent_contract {

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args,
                               std::optional<unsigned> descriptor_limit)
    : extra_args_(std::move(extra_args)), descriptor_limit_(descriptor_limit) {
  start(0);
}

std::filesystem::path ServiceProcess::database() const {
  return data_.path() / "zelvane-service" / "service.db";
}

std::map<std::string, std::string> ServiceProcess::environment() const {
  return {{"XDG_DATA_HOME", data_.path().string()}};
}

void ServiceProcess::start(unsigned port) {
  std::vector<std::string> argv = {SERVICE_PATH, "--port", std::to_string(port)};
  argv.insert(argv.end(), extra_args_.begin(), extra_args_.end());
  // The new child is constructed before the assignment releases the old one, so on a fixed port
  // the old process must already have been stopped.
  process_ = std::make_unique<ChildProcess>(argv, environment(), Output::capture_stdout,
                                            descriptor_limit_);
  auto line = process_->read_line(kPatience);
  std::smatch match;
  static const std::regex kListening(
      R"(^zelvane-service listening on (http://127\.0\.0\.1:(\d+))/$)");
  if (!line || !std::regex_match(*line, match, kListening)) {
    throw std::runtime_error("the service did not announce its address: " +
                             line.value_or("(none)"));
  }
  base_url_ = match[1];
  port_ = static_cast<unsigned>(std::stoul(match[2]));
}

void ServiceProcess::restart() {
  stop();
  start_again();
}

void ServiceProcess::stop() {
  process_->signal_group(SIGTERM);
  if (!process_->wait_exit(kPatience)) throw std::runtime_error("the service did not stop");
}

void ServiceProcess::start_again() {
  start(port_);
}

RunResult ServiceProcess::start_expecting_refusal() const {
  // Port 0 cannot collide with a port in use, so that is ruled out as the reason for a refusal.
  std::vector<std::string> argv = {SERVICE_PATH, "--port", "0"};
  return run_to_end(argv, environment());
}

RunResult Agent::run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {AGENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_to_end(argv, environment());
}

std::unique_ptr<ChildProcess> Agent::start_worker(
    const std::map<std::string, std::string>& more_environment) const {
  auto env = environment();
  // insert() keeps existing keys, so these additions cannot replace XDG_CONFIG_HOME or a variable
  // given to the constructor.
  env.insert(more_environment.begin(), more_environment.end());
  return std::make_unique<ChildProcess>(std::vector<std::string>{AGENT_PATH, "run"}, env,
                                        Output::discard);
}

namespace {

unsigned long status_field_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line; stoul skips the padding and stops at the unit, so
    // "VmRSS:   5120 kB" yields 5120.
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

unsigned long peak_memory_kib(pid_t pid) {
  return status_field_kib(pid, "VmHWM:");
}

unsigned long resident_memory_kib(pid_t pid) {
  return status_field_kib(pid, "VmRSS:");
}

unsigned open_descriptors(pid_t pid) {
  unsigned count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

}  // namespace agent_contract
