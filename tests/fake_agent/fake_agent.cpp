// A scriptable stand-in for the agent, used by the tests as a real process.
//
// FAKE_AGENT_DIR names a folder holding "scenario.json". Every invocation
// appends {"args": [...], "pid": N} to "invocations.jsonl" there. Per
// subcommand the scenario may give a canned answer:
//   {"stdout": "...", "stderr": "...", "exitCode": 0, "delayMs": 0}
// Without one the fake behaves like a healthy agent: capabilities declare
// managed-worker-v1 (and that status names the worker, unless
// "reportsWorkerPid" is false), status reports the pairing ("configured", default true,
// and true in any case once "pair" has succeeded),
// the folder (set by set-root, else "rootDir", or "rootDirBytes" letters x)
// and whether a live "run" worker
// has become connected (its pid as "workerPid"; a file "link-down" makes the
// link go down with lastError "link down by request"; a file "root-error"
// gives its text as "rootError", declared in the capabilities unless
// "reportsRootError" is false). A live worker keeps the same answer in
// "status.json" (with its pid as "workerPid"), rewritten at each change and
// named in the capabilities as "statusFile", unless "keepsStatusFile" is
// false. With it the capabilities declare "statusBeat": 2 seconds unless the
// scenario's "statusBeat" says otherwise (0 or false: not declared; anything
// else is declared as given), and while the file holds the worker's current
// answer the worker sets its modification time to now on that beat (when it
// is a positive number of seconds). A file "status-stuck" makes the worker
// neither write status.json nor refresh it, as if the disk were full; once the
// file is removed it writes its current answer again and the beat resumes.
// "statusLeavesChild" makes every status call leave a short-lived orphan
// behind. "run" takes these options under "run":
//   connectAfterMs  become connected after this long (absent: never)
//   exitAfterMs     end after this long with workerExitCode, or by crashSignal
//   exitOnRequest   end the same way once a file "exit-now" appears
//   ignoreTerm      ignore SIGTERM (on Windows: never look at the stop event)
//   grandchild      start a child that lives on in the same process group
//   sessionGrandchild  start one that leaves the group for a session of its own
//   helpers         start this many short-lived helpers that it does not wait for
//   startupDelayMs  pause before anything else
// A worker asked to stop (SIGTERM; on Windows its stop event) writes its pid
// to a file "stopped-on-request" and exits 0.
// It runs on POSIX systems and on Windows; what differs is in fake_agent_os.hpp.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_command_line.hpp"
#include "fake_agent_os.hpp"

namespace {

using fake_agent::current_pid;
using fake_agent::process_alive;

// The grandchild's own invocation: it only waits to be killed.
constexpr const char* kGrandchildArgument = "grandchild-waits";
// How long a helper left behind lives.
constexpr int kHelperLifetimeMs = 20;

using nlohmann::json;
namespace words = zelvane::agent_command_line;
namespace member = words::status;

std::string folder() {
  const char* dir = std::getenv("FAKE_AGENT_DIR");
  return dir ? dir : ".";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void sleep_ms(long long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool write_file_atomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp" + std::to_string(current_pid());
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    out << text;
    out.flush();
    if (!out) return false;
  }
  // Windows refuses to replace a file while a reader has it open; try again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code failed;
    std::filesystem::rename(temp, path, failed);
    if (!failed) return true;
    sleep_ms(10);
  }
  return false;
}

json scenario() {
  auto text = read_file(folder() + "/scenario.json");
  if (text.empty()) return json::object();
  return json::parse(text);
}

void log_invocation(const std::vector<std::string>& arguments) {
  json args = arguments;
  json line = {{"args", args}, {"pid", current_pid()}};
  // One write per line in append mode keeps concurrent invocations apart.
  std::ofstream log(folder() + "/invocations.jsonl", std::ios::app | std::ios::binary);
  log << line.dump() + "\n" << std::flush;
}

[[noreturn]] void stay_running() {
  for (;;)
    sleep_ms(1000);
}

int canned_answer(const json& answer) {
  sleep_ms(answer.value("delayMs", 0LL));
  std::cout << answer.value("stdout", "") << std::flush;
  std::cerr << answer.value("stderr", "") << std::flush;
  std::string then = answer.value("then", "");
  if (then == "hang") stay_running();
  if (then == "closeAndHang") {
    fake_agent::close_output();
    stay_running();
  }
  if (then == "leaveChild") fake_agent::start_grandchild(kGrandchildArgument, false);
  return answer.value("exitCode", 0);
}

std::string status_file() {
  return (std::filesystem::absolute(folder()) / "status.json").string();
}

// What "status --json" answers now; nothing when not paired (exit code 2).
// `worker_state`: the running worker's own state, where it is not yet in
// worker.json.
std::optional<json> current_status(const json& plan,
                                   const std::optional<json>& worker_state = std::nullopt) {
  bool paired = !read_file(folder() + "/paired").empty();
  if (!plan.value("configured", true) && !paired) return std::nullopt;
  json answer = {{member::kConfigured, true}};
  if (auto root_error = read_file(folder() + "/root-error"); !root_error.empty())
    answer[member::kRootError] = root_error;
  auto root = read_file(folder() + "/root.txt");
  answer[member::kRootDir] = root.empty() ? plan.value("rootDir", "/shared") : root;
  if (plan.contains("rootDirBytes"))
    answer[member::kRootDir] = std::string(plan["rootDirBytes"], 'x');
  auto worker_text = worker_state ? std::string() : read_file(folder() + "/worker.json");
  bool connected = false;
  if (worker_state || !worker_text.empty()) {
    auto worker = worker_state ? *worker_state : json::parse(worker_text);
    int pid = worker.value("pid", 0);
    if (process_alive(pid)) {
      if (plan.value("reportsWorkerPid", true)) answer[member::kWorkerPid] = pid;
      connected = worker.value("connected", false);
      if (!read_file(folder() + "/link-down").empty()) {
        connected = false;
        answer[member::kLastError] = "link down by request";
      }
    }
  }
  answer[member::kWsConnected] = connected;
  return answer;
}

int status_answer(const json& plan) {
  if (plan.value("statusLeavesChild", false)) fake_agent::start_short_helper(kHelperLifetimeMs);
  auto answer = current_status(plan);
  if (!answer) return words::kExitNotPaired;
  std::cout << answer->dump() << std::endl;
  return 0;
}

// The "statusBeat" the capabilities declare; nothing when they declare none.
std::optional<json> declared_status_beat(const json& plan) {
  if (!plan.value("keepsStatusFile", true)) return std::nullopt;
  json beat = plan.value("statusBeat", json(2));
  if (beat == json(0) || beat == json(false)) return std::nullopt;
  return beat;
}

// What the worker's status file holds, as far as the worker knows.
struct StatusFileKept {
  std::string written;  // empty: unknown, write it again
  std::chrono::steady_clock::time_point refreshed;
};

// The worker's status file, from the worker's own `state`: rewritten only when
// the answer changed, its time refreshed on the beat in between.
void report_status(const json& plan, const json& state, StatusFileKept& kept) {
  if (!plan.value("keepsStatusFile", true)) return;
  std::error_code unknown;
  if (std::filesystem::exists(folder() + "/status-stuck", unknown)) {
    kept.written.clear();
    return;
  }
  json answer = current_status(plan, state).value_or(json{{member::kConfigured, false}});
  answer[member::kWorkerPid] = current_pid();
  std::string text = answer.dump();
  const auto now = std::chrono::steady_clock::now();
  if (text != kept.written) {
    kept.written = write_file_atomically(status_file(), text) ? text : std::string();
    kept.refreshed = now;
    return;
  }
  auto beat = declared_status_beat(plan);
  if (!beat || !beat->is_number() || beat->get<double>() <= 0) return;
  if (now - kept.refreshed < std::chrono::duration<double>(beat->get<double>())) return;
  if (!fake_agent::refresh_modification_time(status_file())) kept.written.clear();
  kept.refreshed = now;
}

int run_worker(const json& agent_plan, const json& plan) {
  sleep_ms(plan.value("startupDelayMs", 0LL));
  fake_agent::handle_termination(plan.value("ignoreTerm", false));
  auto worker_file = folder() + "/worker.json";
  json state = {{"pid", current_pid()}, {"connected", false}};
  if (plan.value("grandchild", false)) {
    state["grandchild"] = fake_agent::start_grandchild(kGrandchildArgument, false);
  }
  if (plan.value("sessionGrandchild", false)) {
    state["sessionGrandchild"] = fake_agent::start_grandchild(kGrandchildArgument, true);
  }
  write_file_atomically(worker_file, state.dump());

  auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };
  int helpers_left = plan.value("helpers", 0);
  StatusFileKept status_kept;
  for (;;) {
    if (fake_agent::terminate_requested()) {
      write_file_atomically(folder() + "/stopped-on-request", std::to_string(current_pid()));
      return 0;
    }
    if (helpers_left > 0) {
      fake_agent::start_short_helper(kHelperLifetimeMs);
      --helpers_left;
    }
    if (plan.contains("connectAfterMs") && !state["connected"].get<bool>() &&
        elapsed_ms() >= plan["connectAfterMs"].get<long long>()) {
      state["connected"] = true;
      // The status file first, so it never lags behind what "status"
      // answers once worker.json says so.
      report_status(agent_plan, state, status_kept);
      write_file_atomically(worker_file, state.dump());
    }
    report_status(agent_plan, state, status_kept);
    bool exit_requested =
        plan.value("exitOnRequest", false) && !read_file(folder() + "/exit-now").empty();
    if (exit_requested ||
        (plan.contains("exitAfterMs") && elapsed_ms() >= plan["exitAfterMs"].get<long long>())) {
      if (plan.contains("crashSignal")) fake_agent::die_by_signal(plan["crashSignal"].get<int>());
      return plan.value("workerExitCode", 0);
    }
    sleep_ms(10);
  }
}

}  // namespace

int fake_agent::run(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == kGrandchildArgument) stay_running();
  log_invocation(arguments);
  json plan = scenario();
  std::string command = arguments.empty() ? "" : arguments[0];
  json own = plan.value(command, json::object());
  if (own.contains("stdout") || own.contains("stderr") || own.contains("exitCode")) {
    return canned_answer(own);
  }
  sleep_ms(own.value("delayMs", 0LL));
  if (command == words::kCapabilities) {
    namespace capability = words::capability;
    json answer = {{capability::kLifecycleModel, words::kManagedWorkerModel},
                   {capability::kVersion, "fake"}};
    if (plan.value("reportsWorkerPid", true)) answer[capability::kReportsWorkerPid] = true;
    if (plan.value("reportsRootError", true)) answer[capability::kReportsRootError] = true;
    if (plan.value("keepsStatusFile", true)) answer[capability::kStatusFile] = status_file();
    if (auto beat = declared_status_beat(plan)) answer[capability::kStatusBeat] = *beat;
    std::cout << answer.dump() << std::endl;
    return words::kExitOk;
  }
  if (command == words::kStatus) return status_answer(plan);
  if (command == words::kPair) {
    write_file_atomically(folder() + "/paired", "yes");
    return words::kExitOk;
  }
  if (command == words::kSetRoot) {
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == words::kRootDirOption)
        write_file_atomically(folder() + "/root.txt", arguments[i + 1]);
    }
    return words::kExitOk;
  }
  if (command == words::kRun) return run_worker(plan, own);
  std::cerr << "unknown subcommand" << std::endl;
  return 64;
}
