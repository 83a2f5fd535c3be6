// spawn_status AGENT RUNS
//
// Runs "AGENT status --json" RUNS times with the application's own code for
// agent subcommands (run_agent_command: posix_spawn, both streams captured,
// wait) and prints each run's wall time in microseconds, one per line. This
// is the raw agent call underneath "get_connection_status", with no bridge,
// no thread hand-over and no status folding around it. Any exit code counts
// as an answer (2 is the agent's "not configured").

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent_client/agent_command.hpp"
#include "agent_client/process_agent_client.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: spawn_status AGENT RUNS\n");
    return 64;
  }
  std::string agent = argv[1];
  int runs = std::atoi(argv[2]);
  // The application's own limits on a question to the agent.
  zelvane::AgentClientSettings settings;
  zelvane::platform::RunLimits limits{settings.question_limit, settings.max_answer_bytes};
  zelvane::platform::RunningCalls calls;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto run = zelvane::run_agent_command(agent, {"status", "--json"}, limits, calls);
    auto took = std::chrono::steady_clock::now() - start;
    if (!run) {
      std::fprintf(stderr, "spawn_status: %s\n", run.error().c_str());
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
  return 0;
}
