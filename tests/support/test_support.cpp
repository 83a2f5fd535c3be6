/*
 * Gives the tests a supervisor running against a scripted agent process, and ways to observe both.
 * Scenarios and the agent's records pass through files in a temporary folder, which the agent
 * finds through FAKE_AGENT_DIR; the supervisor's events are kept in memory, where a test can wait
 * for them. When a FakeAgent goes away it hands the pids it knows to a list shared by the whole
 * run, and an environment registered with GoogleTest checks that list after the last test.
 */
#include "support/test_support.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace zelvane::testing {

TempDir::TempDir() : path_(make_temporary_folder()) {}

TempDir::~TempDir() {
  // Both calls take an error code because a destructor must not throw; a failed clean-up is passed
  // over.
  std::error_code ignored;
  // Read-only files and folders made by tests must not stop the clean-up.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened gives an empty string, not an error. invocations() and
// worker_pids() count on this when the agent has not run yet.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void RecordingApp::emit(std::string_view event, const std::string& json_payload) {
  {
    std::lock_guard lock(mutex_);
    // Name and payload go in under one lock, so the same index in both vectors means the same
    // event; statuses() pairs them that way.
    names_.emplace_back(event);
    payloads_.push_back(nlohmann::json::parse(json_payload));
  }
  changed_.notify_all();
}

std::vector<nlohmann::json> RecordingApp::statuses() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> result;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == kConnectionStatusEvent) result.push_back(payloads_[i]);
  }
  return result;
}

// Takes no lock itself: statuses() locks the mutex, which is not recursive, and returns a copy.
std::vector<std::string> RecordingApp::phases() const {
  std::vector<std::string> result;
  for (const auto& status : statuses())
    result.push_back(status["phase"]);
  return result;
}

size_t RecordingApp::count() const {
  std::lock_guard lock(mutex_);
  return payloads_.size();
}

// `from` counts events of every name, not just statuses: with count() at 3 before an action,
// passing 3 looks at payloads_[3] onwards. Events already recorded from there on count too, so one
// that arrives before the call is not missed. The predicate runs with the mutex held and must not
// call statuses(), phases() or count() on this object.
bool RecordingApp::wait_for(const std::function<bool(const nlohmann::json&)>& predicate,
                            std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < payloads_.size(); ++i) {
      if (predicate(payloads_[i])) return true;
    }
    return false;
  });
}

FakeAgent::FakeAgent() {
  set_scenario(nlohmann::json::object());
}

// The pids have to be read here, because dir_ and the files naming them are removed once this body
// ends.
FakeAgent::~FakeAgent() {
  remember_pids(worker_pids());
}

// The text is written beside the real file and then renamed over it, so an agent starting
// meanwhile does not read half a scenario. The variable belongs to the whole process: with two
// FakeAgents, agents started later use the folder of whichever called this last.
void FakeAgent::set_scenario(const nlohmann::json& scenario) {
  write_text(dir() + "/scenario.json.tmp", scenario.dump());
  std::filesystem::rename(dir() + "/scenario.json.tmp", dir() + "/scenario.json");
  set_environment_variable("FAKE_AGENT_DIR", dir());
}

std::vector<std::vector<std::string>> FakeAgent::invocations() const {
  std::vector<std::vector<std::string>> result;
  std::istringstream lines(read_text(dir() + "/invocations.jsonl"));
  // Each line is a JSON object of its own, so the file is parsed line by line and not as one
  // document.
  for (std::string line; std::getline(lines, line);) {
    result.push_back(nlohmann::json::parse(line)["args"].get<std::vector<std::string>>());
  }
  return result;
}

size_t FakeAgent::count(const std::string& subcommand) const {
  size_t n = 0;
  for (const auto& args : invocations()) {
    if (!args.empty() && args[0] == subcommand) ++n;
  }
  return n;
}

void FakeAgent::request_worker_exit() {
  write_text(dir() + "/exit-now", "now");
}

// Workers come from the invocations whose first argument is "run". Grandchildren are not in that
// file, so their pids come from worker.json, where either key may be absent.
std::vector<int> FakeAgent::worker_pids() const {
  std::vector<int> pids;
  std::istringstream lines(read_text(dir() + "/invocations.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line);
    if (entry["args"].size() > 0 && entry["args"][0] == "run") pids.push_back(entry["pid"]);
  }
  auto worker = read_text(dir() + "/worker.json");
  if (!worker.empty()) {
    auto state = nlohmann::json::parse(worker);
    for (const char* child : {"grandchild", "sessionGrandchild"}) {
      if (state.contains(child)) pids.push_back(state[child]);
    }
  }
  return pids;
}

SupervisorSettings fast_settings() {
  SupervisorSettings settings;
  settings.health_wait_limit = std::chrono::milliseconds(3000);
  settings.health_poll_pause = std::chrono::milliseconds(50);
  settings.stop_grace = std::chrono::milliseconds(600);
  settings.orphan_collection_period = std::chrono::milliseconds(50);
  settings.link_check_period = std::chrono::milliseconds(100);
  return settings;
}

AgentClientSettings fast_agent_settings(std::optional<std::string> agent_path) {
  AgentClientSettings settings;
  settings.agent_path = std::move(agent_path);
  settings.question_limit = std::chrono::milliseconds(5000);
  settings.change_limit = std::chrono::milliseconds(5000);
  return settings;
}

SupervisorRig::SupervisorRig(SupervisorSettings settings, std::optional<std::string> agent_path)
    : SupervisorRig(settings, fast_agent_settings(std::move(agent_path))) {}

// Members are built in the order the class declares them, whatever is written here: prefs_dir
// exists before prefs_file() asks for its path, and the supervisor comes last because it is given
// agent, prefs and app. It is also destroyed first, while those are still alive.
SupervisorRig::SupervisorRig(SupervisorSettings settings, AgentClientSettings agent_settings)
    : agent(std::move(agent_settings)),
      prefs(prefs_file()),
      supervisor(agent, prefs, app, settings) {}

// The exiting flag is set before the kill, so supervisor code that reads it while the worker is
// going down already sees the exit.
SupervisorRig::~SupervisorRig() {
  SupervisorInternals::set_exiting(supervisor);
  SupervisorInternals::kill_recorded_worker(supervisor);
}

// Needs preferences to have been saved before: parsing the empty text of an absent file throws.
std::string SupervisorRig::saved_desired_state() const {
  auto saved = nlohmann::json::parse(read_text(prefs_file()));
  return saved["desiredState"];
}

void SupervisorInternals::set_desired(AgentSupervisor& supervisor, Connection desired) {
  // The temporary returned by lock() lives until the end of the statement, so the write happens
  // under the lock.
  supervisor.status_.lock()->record.desired = desired;
}
void SupervisorInternals::set_keep_alive(AgentSupervisor& supervisor, bool keep_alive) {
  supervisor.status_.lock()->record.keep_alive_on_exit = keep_alive;
}
void SupervisorInternals::set_exiting(AgentSupervisor& supervisor) {
  supervisor.exiting_.store(true);
}
bool SupervisorInternals::exiting(AgentSupervisor& supervisor) {
  return supervisor.exiting_.load();
}
void SupervisorInternals::record_worker(AgentSupervisor& supervisor,
                                        platform::ChildProcess worker) {
  record_worker(supervisor, make_child_worker(std::move(worker)));
}
void SupervisorInternals::record_worker(AgentSupervisor& supervisor,
                                        std::unique_ptr<WorkerProcess> worker) {
  // enter_worker works on the slot locked here, so the lock must be held until it returns.
  auto slot = supervisor.worker_.lock();
  supervisor.enter_worker(*slot, std::move(worker));
}
Result<void> SupervisorInternals::record_started_worker(AgentSupervisor& supervisor,
                                                        platform::ChildProcess worker) {
  // Goes through the supervisor's own method for a worker just started, where record_worker()
  // fills the slot directly.
  return supervisor.record_started_worker(make_child_worker(std::move(worker)));
}
Result<void> SupervisorInternals::save_prefs(AgentSupervisor& supervisor) {
  return supervisor.save_prefs();
}
// The tree is signalled before the worker itself is killed, and the wait comes last so that the
// process is over on return. The slot stays locked throughout and still holds the ended worker
// afterwards.
void SupervisorInternals::kill_recorded_worker(AgentSupervisor& supervisor) {
  auto worker = supervisor.worker_.lock();
  if (!*worker) return;
  (*worker)->signal_tree(platform::TreeSignal::kForced);
  (void)(*worker)->kill();  // where the tree could not be signalled
  (void)(*worker)->wait();
}

namespace {
std::mutex pids_mutex;
// A static inside the function is built on first use, so the set is ready whenever remember_pids()
// is first called. Being a set, it keeps a pid reported twice only once.
std::set<int>& started_pids() {
  static std::set<int> pids;
  return pids;
}
}  // namespace

void remember_pids(const std::vector<int>& pids) {
  std::lock_guard lock(pids_mutex);
  started_pids().insert(pids.begin(), pids.end());
}

// After the whole suite, nothing the tests started may still run.
class NoStrayProcesses : public ::testing::Environment {
 public:
  // A survivor fails the run and is then killed, so it does not outlast the tests.
  void TearDown() override {
    std::lock_guard lock(pids_mutex);
    for (int pid : started_pids()) {
      if (process_alive(pid)) {
        ADD_FAILURE() << "process " << pid << " started by the tests is still alive";
        kill_process(pid);
      }
    }
  }
};

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so it is not deleted here.
const auto* const kNoStrayProcesses = ::testing::AddGlobalTestEnvironment(new NoStrayProcesses);

}  // namespace zelvane::testing
