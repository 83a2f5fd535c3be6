/*
 * Answers questions about the agent, and makes changes to it, by running its executable or reading
 * the status file it names, then turning exit codes and output into results or error texts. Calls
 * that need the executable go through resolve_agent_binary, which keeps the path once found;
 * capabilities are kept likewise after the first good read, both under path_mutex_. Status
 * answers, printed or from the file, pass through parse_agent_status and then believed. Searches,
 * questions and changes share calls_, so cancel_calls_in_flight reaches them, while a worker is
 * started outside it.
 */
#include "agent_client/process_agent_client.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "agent_client/agent_texts.hpp"
#include "agent_client/child_worker_process.hpp"
#include "agent_command_line.hpp"
#include "files.hpp"
#include "logging/log.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using namespace agent_texts;
namespace words = agent_command_line;

}  // namespace

// agent_path_ is filled from the settings_ member because the parameter has been moved from by
// then. This relies on settings_ being declared before agent_path_ in the class.
ProcessAgentClient::ProcessAgentClient(AgentClientSettings settings)
    : settings_(std::move(settings)), agent_path_(settings_.agent_path) {}

platform::RunLimits ProcessAgentClient::question_limits() const {
  return {settings_.question_limit, settings_.max_answer_bytes};
}

platform::RunLimits ProcessAgentClient::change_limits() const {
  return {settings_.change_limit, settings_.max_answer_bytes};
}

void ProcessAgentClient::cancel_calls_in_flight() {
  calls_.cancel_all();
}

Result<std::string> ProcessAgentClient::resolve_agent_binary() {
  std::lock_guard lock(path_mutex_);
  if (agent_path_) return *agent_path_;
  auto found = find_agent_binary(settings_.search, question_limits(), calls_);
  // A failed search leaves agent_path_ empty, so the next call searches again.
  if (found) agent_path_ = *found;
  return found;
}

Result<AgentCapabilities> ProcessAgentClient::capabilities() {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  {
    // resolve_agent_binary takes this same non-recursive mutex, so it has to return before the
    // lock is taken here. The lock is dropped again before the agent runs; two early callers may
    // therefore both ask, and the later answer is the one kept.
    std::lock_guard lock(path_mutex_);
    if (capabilities_) return *capabilities_;
  }
  auto read = read_agent_capabilities(*agent, question_limits(), calls_);
  // Only a good read is kept. After a failure the next call asks the agent again.
  if (read) {
    std::lock_guard lock(path_mutex_);
    capabilities_ = *read;
  }
  return read;
}

// The first caller puts a shared future in status_question_ and runs the question itself; callers
// that find one there wait for its answer, errors included.
Result<AgentStatusResult> ProcessAgentClient::status() {
  std::promise<Result<AgentStatusResult>> asking;
  {
    std::unique_lock lock(status_question_mutex_);
    if (status_question_) {
      // The future is copied under the lock because the running caller resets status_question_.
      // Waiting with the lock held would deadlock, since that caller needs the lock before it can
      // deliver the answer.
      auto joined = *status_question_;
      lock.unlock();
      return joined.get();
    }
    status_question_ = asking.get_future().share();
  }
  auto answer = ask_status();
  {
    // Cleared before the answer is delivered, so a caller arriving from here on starts a fresh
    // run. Those who joined hold their own copy of the future and still get this answer.
    std::lock_guard lock(status_question_mutex_);
    status_question_.reset();
  }
  asking.set_value(answer);
  return answer;
}

Result<AgentStatusResult> ProcessAgentClient::ask_status() {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  auto run =
      run_agent_command(*agent, {words::kStatus, words::kJsonOption}, question_limits(), calls_);
  if (!run) return make_error(kStatusCheckFailed + describe_unrunnable_agent(*agent, run.error()));
  // Looked at before the exit code, so a run that was cut short is reported as that and not as an
  // answer from the agent.
  if (auto cut = cut_short_text(*run, question_limits())) return make_error(*cut);
  // Not being paired is an answer, not a failure: the caller gets a default result and the output
  // is not parsed.
  if (run->exit_code == words::kExitNotPaired) return AgentStatusResult{};
  if (run->exit_code != words::kExitOk) {
    return make_error(kStatusRejected + agent_failure_text(*run, kUnknownAgentError));
  }
  auto answer = parse_agent_status(run->standard_output);
  if (!answer) return make_error(kStatusUnparsable + answer.error());
  // Failing to read the capabilities does not fail the status; the answer is then judged against
  // default-constructed ones.
  auto declared = capabilities();
  return believed(std::move(answer.value()), declared ? *declared : AgentCapabilities{});
}

// Has three outcomes: an error, an empty optional when the read finds no content to give, or a
// parsed answer filtered as in ask_status.
Result<std::optional<AgentStatusResult>> ProcessAgentClient::read_status_file() {
  auto declared = capabilities();
  if (!declared) return std::move(declared).take_error();
  const auto& path = declared->status_file;
  // A relative path would be resolved against this process's working directory, not the agent's,
  // so it counts as no status file.
  if (!path || !std::filesystem::path(*path).is_absolute()) return make_error(kNoStatusFile);
  // Only the agent writes it, always as a whole regular file.
  auto content =
      platform::read_small_file(*path, settings_.max_answer_bytes, platform::LinkPolicy::kRefuse);
  if (!content) return make_error(kStatusFileUnreadable + content.error());
  if (!*content) return std::optional<AgentStatusResult>();
  auto answer = parse_agent_status(**content);
  if (!answer) return make_error(kStatusFileUnparsable + answer.error());
  return std::optional<AgentStatusResult>(believed(std::move(answer.value()), *declared));
}

Result<std::optional<StatusFileAge>> ProcessAgentClient::status_file_age() {
  auto declared = capabilities();
  if (!declared) return std::move(declared).take_error();
  // An age can only be judged against the declared beat, so without either the file or the beat
  // there is nothing to report.
  if (!declared->status_file || !declared->status_beat) return std::optional<StatusFileAge>();
  std::error_code failed;
  // The error_code overload reports failure without throwing, which lets a missing file become an
  // empty result while other failures become errors.
  const auto modified = std::filesystem::last_write_time(*declared->status_file, failed);
  if (failed == std::errc::no_such_file_or_directory) return std::optional<StatusFileAge>();
  if (failed) return make_error(kStatusFileUnreadable + failed.message());
  // A time ahead of the clock (set by hand, a clock set back) counts as fresh.
  auto age = std::max(std::filesystem::file_time_type::duration::zero(),
                      std::filesystem::file_time_type::clock::now() - modified);
  return std::optional<StatusFileAge>(StatusFileAge{
      std::chrono::duration_cast<std::chrono::milliseconds>(age), *declared->status_beat});
}

AgentStatusResult ProcessAgentClient::believed(AgentStatusResult answer,
                                               const AgentCapabilities& declared) {
  // Believed only from an agent that says it reports it.
  if (!declared.reports_root_error) answer.root_error.reset();
  // shown may lock path_mutex_, so believed must be called without that lock held.
  answer.last_error = shown(answer.last_error);
  answer.root_error = shown(answer.root_error);
  return answer;
}

std::optional<std::string> ProcessAgentClient::shown(std::optional<std::string> text) {
  if (!text) return text;
  auto cut = shown_agent_text(*text);
  // An equal size means nothing was cut, so short texts return before any hashing or locking.
  if (cut.size() == text->size()) return text;
  // The link check asks every few seconds; the log gets each long text once.
  auto fingerprint = std::hash<std::string>{}(*text);
  std::lock_guard lock(path_mutex_);
  if (fingerprint != last_long_text_logged_) {
    last_long_text_logged_ = fingerprint;
    log::warning("the agent said, in full: " + *text);
  }
  return cut;
}

Result<void> ProcessAgentClient::pair(const PairRequest& request) {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  auto run = run_agent_command(
      *agent,
      {words::kPair, words::kApiBaseOption, request.api_base_url, words::kPairCodeOption,
       request.pair_code, words::kRootDirOption, request.root_dir},
      change_limits(), calls_);
  if (!run) return make_error(kPairLaunchFailed + describe_unrunnable_agent(*agent, run.error()));
  if (auto cut = cut_short_text(*run, change_limits())) return make_error(*cut);
  // Unlike in ask_status, the not-paired exit code gets no special treatment here: whatever is not
  // kExitOk is a failure.
  if (run->exit_code != words::kExitOk)
    return make_error(kPairingFailed + agent_failure_text(*run, kPairingFallback));
  return {};
}

Result<void> ProcessAgentClient::set_root(const std::string& root_dir) {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  auto run = run_agent_command(*agent, {words::kSetRoot, words::kRootDirOption, root_dir},
                               change_limits(), calls_);
  if (!run)
    return make_error(kSetRootLaunchFailed + describe_unrunnable_agent(*agent, run.error()));
  if (auto cut = cut_short_text(*run, change_limits())) return make_error(*cut);
  if (run->exit_code != words::kExitOk)
    return make_error(kSetRootFailed + agent_failure_text(*run, kUnknownAgentError));
  return {};
}

// The worker gets neither a time limit nor calls_, so cancel_calls_in_flight does not end it. The
// returned pointer owns the WorkerProcess object.
Result<std::unique_ptr<WorkerProcess>> ProcessAgentClient::spawn_worker() {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  auto worker = platform::spawn_worker(*agent, {words::kRun});
  if (!worker) return make_error(kSpawnFailed + describe_unrunnable_agent(*agent, worker.error()));
  return make_child_worker(std::move(worker.value()));
}

Result<std::unique_ptr<WorkerProcess>> ProcessAgentClient::adopt_worker(long long pid) {
  auto agent = resolve_agent_binary();
  if (!agent) return std::move(agent).take_error();
  // Checked before the cast to int: with a 32-bit int, 4294967297 would narrow to 1 and name
  // another process. Zero and negative numbers do not name a single process on POSIX systems.
  if (pid <= 0 || pid > std::numeric_limits<int>::max()) return make_error(platform::kNotOurWorker);
  auto worker = platform::adopt_worker(static_cast<int>(pid), *agent);
  if (!worker) return std::move(worker).take_error();
  return make_child_worker(std::move(worker.value()));
}

}  // namespace zelvane
