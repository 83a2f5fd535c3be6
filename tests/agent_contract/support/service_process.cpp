#include "support/service_process.hpp"

#include <regex>
#include <stdexcept>

namespace agent_contract {

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args) {
  std::vector<std::string> argv = {SERVICE_PATH, "--port", "0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                            Output::capture_stdout);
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

RunResult Agent::run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {AGENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_to_end(argv, environment());
}

std::unique_ptr<ChildProcess> Agent::start_worker() const {
  return std::make_unique<ChildProcess>(std::vector<std::string>{AGENT_PATH, "run"}, environment(),
                                        Output::discard);
}

}  // namespace agent_contract
