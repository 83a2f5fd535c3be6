#include "platform/process.hpp"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent_command_line.hpp"
#include "os_error.hpp"
#include "platform/process_native.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {

namespace {

Error error_from(DWORD code) {
  return make_error(os_error_text(static_cast<int>(code)));
}

// Owns a kernel handle; closes it when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&&) = delete;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* receive() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Appends `argument` so that the C runtime's parser gives it back unchanged:
// quoted when it is empty or holds white space or a quote, backslashes doubled
// only where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program name is parsed by other rules (no escapes), so it is always
// quoted and may not contain a quote; Windows file names cannot anyway.
Result<std::wstring> command_line(const std::wstring& program,
                                  const std::vector<std::string>& arguments) {
  if (program.find(L'"') != std::wstring::npos) return error_from(ERROR_INVALID_NAME);
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& argument : arguments) {
    line += L' ';
    append_quoted(line, to_wide(argument));
  }
  return line;
}

// The null device, for the child's unused streams.
Result<Handle> open_null_device() {
  Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_device.valid()) return error_from(::GetLastError());
  return null_device;
}

struct ChildStreams {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// Makes `handles` inheritable while it lives. Our handles are inheritable only
// for the moment of one creation, and one creation at a time, so no other
// child of ours picks up a pipe end and keeps it open.
class InheritableWhileCreating {
 public:
  InheritableWhileCreating(const HANDLE* handles, size_t count)
      : lock_(mutex()), handles_(handles), count_(count) {
    for (size_t i = 0; i < count_; ++i)
      ::SetHandleInformation(handles_[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  ~InheritableWhileCreating() {
    for (size_t i = 0; i < count_; ++i)
      ::SetHandleInformation(handles_[i], HANDLE_FLAG_INHERIT, 0);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex creation;
    return creation;
  }
  std::lock_guard<std::mutex> lock_;
  const HANDLE* handles_;
  size_t count_;
};

// A process created suspended: it runs its first instruction only once let go
// of, so whatever must hold it from its start (its job) is in place first.
struct SuspendedProcess {
  Handle process;
  Handle thread;
  DWORD id = 0;
};

// How long a terminated process may take to be gone before we stop waiting.
// Termination cannot be refused, so this only bounds a wait that is short.
constexpr DWORD kTerminatedWithinMs = 5000;

// Ends a process that should not have been started, and waits until it has
// gone (bounded, and short: it was terminated).
void abandon(SuspendedProcess& started) {
  ::TerminateProcess(started.process.get(), 1);
  ::WaitForSingleObject(started.process.get(), kTerminatedWithinMs);
}

// Starts `program` suspended, with exactly `streams` inherited and no console
// window. The handle list also keeps out whatever other code made inheritable.
Result<SuspendedProcess> create_suspended(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          ChildStreams streams, DWORD extra_flags) {
  std::wstring application = to_wide(program);
  auto line = command_line(application, arguments);
  if (!line) return std::move(line).take_error();

  HANDLE inherited[3] = {streams.input};
  size_t inherited_count = 1;
  for (HANDLE stream : {streams.output, streams.error}) {
    bool listed = false;
    for (size_t i = 0; i < inherited_count; ++i)
      listed = listed || inherited[i] == stream;
    if (!listed) inherited[inherited_count++] = stream;  // the list must not repeat a handle
  }

  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
    return error_from(::GetLastError());
  struct ListCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListCleanup() { ::DeleteProcThreadAttributeList(list); }
  } cleanup{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return error_from(::GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input;
  startup.StartupInfo.hStdOutput = streams.output;
  startup.StartupInfo.hStdError = streams.error;
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION process{};
  InheritableWhileCreating inheritable(inherited, inherited_count);
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | extra_flags;
  if (!::CreateProcessW(application.c_str(), line->data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
    return error_from(::GetLastError());
  }
  SuspendedProcess started;
  *started.process.receive() = process.hProcess;
  *started.thread.receive() = process.hThread;
  started.id = process.dwProcessId;
  return started;
}

// Puts a suspended process into `job`, so that everything it starts is in the
// job too. A process the job cannot take is ended: outside it, nothing it
// starts could be ended with it.
Result<void> place_in_job(SuspendedProcess& started, HANDLE job) {
  if (::AssignProcessToJobObject(job, started.process.get())) return {};
  DWORD code = ::GetLastError();
  abandon(started);
  return error_from(code);
}

Result<void> let_run(SuspendedProcess& started) {
  if (::ResumeThread(started.thread.get()) != static_cast<DWORD>(-1)) {
    started.thread.reset();
    return {};
  }
  DWORD code = ::GetLastError();
  abandon(started);
  return error_from(code);
}

// A pipe whose write end goes to the child and whose read end stays ours.
Result<void> make_pipe(Handle& read_end, Handle& write_end) {
  if (!::CreatePipe(read_end.receive(), write_end.receive(), nullptr, 0))
    return error_from(::GetLastError());
  return {};
}

// Reads `pipe` until every writer has closed it, or until `sink` holds more
// than `limit` bytes. Returns 0 or the error code.
DWORD read_to_end(HANDLE pipe, std::string& sink, size_t limit) {
  char buffer[16384];
  while (sink.size() <= limit) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
      DWORD code = ::GetLastError();
      return code == ERROR_BROKEN_PIPE ? 0 : code;
    }
    sink.append(buffer, n);
  }
  return 0;
}

Result<ExitStatus> exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return error_from(::GetLastError());
  return ExitStatus{static_cast<long long>(code)};
}

}  // namespace

// The record's hold on a process: its handle, which also keeps the process's
// id from being given to another while it is open; for a worker also its job
// (the worker and everything it starts) and the event that asks it to stop.
// Holding them keeps both alive, and findable by name, for as long as the
// record lives, whatever became of the worker.
struct ProcessHandle {
  Handle process;
  Handle job;
  Handle stop_request;
};

void ProcessHandleRelease::operator()(ProcessHandle* handle) const {
  delete handle;
}

namespace {

OwnedProcessHandle hold_process(HANDLE process) {
  auto held = OwnedProcessHandle(new ProcessHandle);
  *held->process.receive() = process;
  return held;
}

// The names a worker's job and stop request go by: fixed words and the
// worker's pid, so that a later run of this application taking the worker
// over, and the worker itself, find them.
std::wstring worker_object_name(const char* prefix, DWORD pid) {
  return to_wide(std::string(prefix) + std::to_string(pid));
}

constexpr const char* kWorkerJobPrefix = "Local\\zelvane-worker-job-";

// Creates a named object that must be new: one already there under that name
// belongs to someone else and is never taken over.
template <class Create>
Result<Handle> create_new_named(Create create) {
  // Success leaves the code alone, so an earlier one must not be read as "already there".
  ::SetLastError(ERROR_SUCCESS);
  Handle made(create());
  DWORD code = ::GetLastError();
  if (!made.valid()) return error_from(code);
  if (code == ERROR_ALREADY_EXISTS) return error_from(ERROR_ALREADY_EXISTS);
  return made;
}

// Gives `worker` a handle of its own on `object`, which it never uses: the
// object's name then lives as long as the worker does, past this record.
Result<void> lend_to(const SuspendedProcess& worker, HANDLE object) {
  HANDLE lent = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), object, worker.process.get(), &lent, SYNCHRONIZE,
                         FALSE, 0)) {
    return error_from(::GetLastError());
  }
  return {};
}

// Whether `process` (whose id is `pid`) is in `job`. The documented right
// for the question is the limited one; Wine asks for the full query right,
// so that is tried next, through a handle of its own (the id cannot have
// gone to another process while `process` is held).
bool is_in_job(HANDLE process, DWORD pid, HANDLE job) {
  BOOL in_job = FALSE;
  if (::IsProcessInJob(process, job, &in_job)) return in_job != FALSE;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  Handle fuller(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  return fuller.valid() && ::IsProcessInJob(fuller.get(), job, &in_job) && in_job;
}

// The processes in `job` now, each held by a handle (so its id is not reused
// while we wait for it). Empty when the list cannot be had.
std::vector<Handle> members_of(HANDLE job) {
  std::vector<Handle> members;
  std::vector<char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
  for (;;) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                    static_cast<DWORD>(storage.size()), nullptr)) {
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        const auto pid = static_cast<DWORD>(list->ProcessIdList[i]);
        Handle member(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        // The id may have gone to another process meanwhile.
        if (member.valid() && is_in_job(member.get(), pid, job))
          members.push_back(std::move(member));
      }
      return members;
    }
    if (::GetLastError() != ERROR_MORE_DATA || storage.size() > (1u << 24)) return members;
    storage.resize(storage.size() * 2);
  }
}

// Ends everything in `job` at once and waits until it has gone. The wait is
// bounded, and short: termination cannot be refused.
void end_job(HANDLE job) {
  std::vector<Handle> members = members_of(job);
  ::TerminateJobObject(job, 1);
  const auto deadline = ::GetTickCount64() + kTerminatedWithinMs;
  for (const auto& member : members) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) break;
    ::WaitForSingleObject(member.get(), static_cast<DWORD>(deadline - now));
  }
}

}  // namespace

void native::end_run(std::intptr_t job) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(job), 1);
}

std::string native::describe_end_without_code(const ExitStatus&) {
  // Windows has no signals; every ended process has a code.
  return "exit status unknown";
}

namespace {

// Ends a run's job and waits for its child, which is in the job from its
// first instruction on: the termination reaches it, so the wait is short (and
// bounded all the same).
void end_job_and_child(HANDLE job, HANDLE child) {
  ::TerminateJobObject(job, 1);
  ::WaitForSingleObject(child, kTerminatedWithinMs);
}

}  // namespace

Result<CapturedRun> run_and_capture(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const RunLimits& limits, RunningCalls* calls) {
  auto null_device = open_null_device();
  if (!null_device) return std::move(null_device).take_error();
  Handle out_read, out_write, err_read, err_write;
  if (auto made = make_pipe(out_read, out_write); !made) return std::move(made).take_error();
  if (auto made = make_pipe(err_read, err_write); !made) return std::move(made).take_error();
  // The run's group: the child and everything it starts.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return error_from(::GetLastError());
  // Only this run holds the job: should the application itself end mid-run,
  // the system closes the handle and ends the run with everything it started.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits_of_job{};
  limits_of_job.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits_of_job,
                                 sizeof limits_of_job)) {
    return error_from(::GetLastError());
  }

  auto started = create_suspended(program, arguments,
                                  {null_device->get(), out_write.get(), err_write.get()}, 0);
  if (!started) return std::move(started).take_error();
  // Outside its job the time limit could not end what the child starts, so a
  // child the job refuses does not run at all.
  if (auto placed = place_in_job(*started, job.get()); !placed)
    return std::move(placed).take_error();
  if (auto running = let_run(*started); !running) return std::move(running).take_error();
  Handle process(std::move(started->process));
  // Only the child may hold the write ends now, so its exit ends the reads.
  out_write.reset();
  err_write.reset();
  null_device->reset();

  CapturedRun run;
  const auto group = reinterpret_cast<std::intptr_t>(job.get());
  bool registered = calls == nullptr || calls->add(group);
  if (!registered) {
    run.end = RunEnd::kCancelled;
    ::TerminateJobObject(job.get(), 1);
  }
  // Set by a reader whose stream went past its limit: waited for beside the
  // child's end.
  Handle too_large(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!too_large.valid()) {
    DWORD code = ::GetLastError();
    end_job_and_child(job.get(), process.get());
    if (calls != nullptr && registered) calls->remove(group);
    return error_from(code);
  }
  DWORD err_failure = 0;
  DWORD out_failure = 0;
  const size_t limit = limits.max_output_bytes;
  // Each read end is closed as soon as its reader stops, so a child never
  // blocks writing to a pipe nobody reads any more.
  auto reader = [&](Handle& pipe, std::string& sink, DWORD& failure) {
    return [&] {
      failure = read_to_end(pipe.get(), sink, limit);
      pipe.reset();
      if (sink.size() > limit) ::SetEvent(too_large.get());
    };
  };
  std::thread out_reader, err_reader;
  try {
    out_reader = std::thread(reader(out_read, run.standard_output, out_failure));
    err_reader = std::thread(reader(err_read, run.standard_error, err_failure));
  } catch (const std::system_error&) {
    // No reader could be started.
    end_job_and_child(job.get(), process.get());
    if (out_reader.joinable()) out_reader.join();
    if (calls != nullptr && registered) calls->remove(group);
    return error_from(ERROR_NOT_ENOUGH_MEMORY);
  }

  DWORD wait_failure = 0;
  if (registered) {
    // The child's end, a stream past its limit, or the time limit: whichever
    // comes first. A cancellation ends the job, and with it the child. Without
    // a time limit this waits for the child's end, as the caller asked.
    const DWORD wait_limit = limits.time_limit >= std::chrono::milliseconds(INFINITE)
                                 ? INFINITE
                                 : static_cast<DWORD>(limits.time_limit.count());
    const HANDLE awaited[2] = {process.get(), too_large.get()};
    switch (::WaitForMultipleObjects(2, awaited, FALSE, wait_limit)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_OBJECT_0 + 1:
        run.end = RunEnd::kOutputTooLarge;
        break;
      case WAIT_TIMEOUT:
        run.end = RunEnd::kTimedOut;
        break;
      default:
        wait_failure = ::GetLastError();
        break;
    }
  }
  // Everything left of the run goes, which also ends the readers' pipes.
  end_job_and_child(job.get(), process.get());
  out_reader.join();
  err_reader.join();
  if (calls != nullptr && registered) calls->remove(group);

  if (wait_failure != 0) return error_from(wait_failure);
  if (run.end != RunEnd::kExited) return run;
  if (run.standard_output.size() > limit || run.standard_error.size() > limit) {
    run.end = RunEnd::kOutputTooLarge;
    return run;
  }
  if (out_failure != 0) return error_from(out_failure);
  if (err_failure != 0) return error_from(err_failure);
  if (calls != nullptr && calls->cancelled()) {
    run.end = RunEnd::kCancelled;
    return run;
  }
  auto status = exit_status_of(process.get());
  if (!status) return std::move(status).take_error();
  run.exit_code = static_cast<int>(*status->code);
  return run;
}

// Closing the handle lets the system forget an ended process; a running one
// goes on.
ChildProcess::~ChildProcess() = default;

Result<std::optional<ExitStatus>> ChildProcess::poll_exit() {
  if (exit_status_) return exit_status_;
  if (empty()) return error_from(ERROR_INVALID_HANDLE);
  // The exit code alone cannot tell: a process may exit with STILL_ACTIVE.
  switch (::WaitForSingleObject(handle_->process.get(), 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>{};
    case WAIT_OBJECT_0:
      break;
    default:
      return error_from(::GetLastError());
  }
  auto status = exit_status_of(handle_->process.get());
  if (!status) return std::move(status).take_error();
  exit_status_ = *status;
  return exit_status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (exit_status_) return *exit_status_;
  if (empty()) return error_from(ERROR_INVALID_HANDLE);
  // As long as it takes, as the caller asked: the process layer itself waits
  // this way only for processes it has terminated.
  if (::WaitForSingleObject(handle_->process.get(), INFINITE) != WAIT_OBJECT_0)
    return error_from(::GetLastError());
  auto status = exit_status_of(handle_->process.get());
  if (!status) return status;
  exit_status_ = *status;
  return *exit_status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (exit_status_) return exit_status_;
  if (empty()) return error_from(ERROR_INVALID_HANDLE);
  const DWORD wait_limit = limit.count() <= 0 ? 0
                           : limit >= std::chrono::milliseconds(INFINITE)
                               ? INFINITE - 1
                               : static_cast<DWORD>(limit.count());
  switch (::WaitForSingleObject(handle_->process.get(), wait_limit)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>{};
    case WAIT_OBJECT_0:
      return poll_exit();
    default:
      return error_from(::GetLastError());
  }
}

Result<EndWatch> ChildProcess::watch_end() const {
  if (empty()) return error_from(ERROR_INVALID_HANDLE);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_->process.get(), ::GetCurrentProcess(),
                         &copy, SYNCHRONIZE, FALSE, 0)) {
    return error_from(::GetLastError());
  }
  return EndWatch(reinterpret_cast<std::intptr_t>(copy));
}

Result<bool> ChildProcess::is_paused() const {
  if (empty()) return error_from(ERROR_INVALID_HANDLE);
  // A suspended process shows only in its threads' wait reasons, which no
  // documented call of the plain API reports.
  return false;
}

void ChildProcess::signal_tree(TreeSignal signal) {
  if (empty() || exit_status_) return;
  if (signal == TreeSignal::kGentle) {
    // The worker watches its stop event; a console program without windows
    // has no other request it could honour.
    if (handle_->stop_request.valid()) ::SetEvent(handle_->stop_request.get());
    return;
  }
  // The whole job at once, the worker with it; one without a job is ended
  // alone.
  if (handle_->job.valid())
    end_job(handle_->job.get());
  else
    ::TerminateProcess(handle_->process.get(), 1);
}

Result<void> ChildProcess::kill() {
  if (empty() || exit_status_) return {};
  if (::TerminateProcess(handle_->process.get(), 1)) return {};
  DWORD code = ::GetLastError();
  // Terminating a process that has already ended fails with one of these.
  bool already_ended = ::WaitForSingleObject(handle_->process.get(), 0) == WAIT_OBJECT_0;
  if (already_ended && (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_PARAMETER)) return {};
  return error_from(code);
}

bool ChildProcess::can_end_descendants() const {
  return !empty() && handle_->job.valid();
}

void ChildProcess::kill_descendants() {
  if (!can_end_descendants()) return;
  // A job ends all its processes at once, the child's too, which must not go
  // here; it is meant for after the child has ended.
  if (!exit_status_ && ::WaitForSingleObject(handle_->process.get(), 0) == WAIT_TIMEOUT) return;
  end_job(handle_->job.get());
}

namespace {

// The job and the stop event of `worker`, made while it is still suspended,
// so it is in its job before it can start anything and finds its stop event
// from its first instruction. Named by its pid (which cannot be reused while
// we hold its handle), so a later run of this application that takes the
// worker over finds both; the worker holds a handle to each. The job has no
// kill-on-close: a kept worker must outlive this application.
Result<OwnedProcessHandle> make_worker_objects(const SuspendedProcess& worker) {
  auto job = create_new_named([&] {
    return ::CreateJobObjectW(nullptr, worker_object_name(kWorkerJobPrefix, worker.id).c_str());
  });
  if (!job) return std::move(job).take_error();
  auto stop_request = create_new_named([&] {
    return ::CreateEventW(
        nullptr, TRUE, FALSE,
        worker_object_name(agent_command_line::kWindowsStopEventPrefix, worker.id).c_str());
  });
  if (!stop_request) return std::move(stop_request).take_error();
  if (!::AssignProcessToJobObject(job->get(), worker.process.get()))
    return error_from(::GetLastError());
  if (auto lent = lend_to(worker, job->get()); !lent) return std::move(lent).take_error();
  if (auto lent = lend_to(worker, stop_request->get()); !lent) return std::move(lent).take_error();
  auto held = OwnedProcessHandle(new ProcessHandle);
  *held->job.receive() = job->release();
  *held->stop_request.receive() = stop_request->release();
  return held;
}

}  // namespace

Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  auto null_device = open_null_device();
  if (!null_device) return std::move(null_device).take_error();
  HANDLE null_handle = null_device->get();
  // A process group of its own keeps a console's Ctrl+C away from a worker
  // that may outlive this application.
  auto started = create_suspended(program, arguments, {null_handle, null_handle, null_handle},
                                  CREATE_NEW_PROCESS_GROUP);
  if (!started) return std::move(started).take_error();
  const DWORD pid = started->id;
  auto made = make_worker_objects(*started);
  if (!made) {
    // A worker whose tree could not be ended with it never runs.
    abandon(*started);
    return std::move(made).take_error();
  }
  if (auto running = let_run(*started); !running) return std::move(running).take_error();
  OwnedProcessHandle held = std::move(made.value());
  *held->process.receive() = started->process.release();
  return ChildProcess(static_cast<int>(pid), std::move(held), {}, false);
}

namespace {

// The path a process was started from, as the system reports it.
std::optional<std::wstring> image_path_of(HANDLE process) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &length))
      return std::wstring(buffer.data(), length);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::wstring> full_path_of(const std::wstring& path) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // The size it needs when the buffer is too small, else the length it wrote.
    DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

// Which file a path names, whatever the path's spelling (a short name, a
// link, a mapped drive): its volume and its index there.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::wstring& path) {
  // Opened for its attributes only, sharing everything, so a running program
  // file, or one being replaced, opens too.
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Whether `process` runs `executable`: the file at the path it was started
// from is the file at `executable` (so also when an update replaced the file
// at that path). Only when either file cannot be opened are the two paths
// compared as text.
bool runs_program(HANDLE process, const std::string& executable) {
  auto image = image_path_of(process);
  if (!image) return false;
  const std::wstring expected = to_wide(executable);
  auto running = identity_of(*image);
  auto wanted = identity_of(expected);
  if (running && wanted) return *running == *wanted;
  auto full = full_path_of(expected);
  return full &&
         ::CompareStringOrdinal(image->c_str(), static_cast<int>(image->size()), full->c_str(),
                                static_cast<int>(full->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Result<ChildProcess> adopt_worker(int pid, const std::string& executable) {
  if (pid <= 0) return make_error(kNotOurWorker);
  // The handle keeps the id from being reused while we hold it.
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                    static_cast<DWORD>(pid));
  if (process == nullptr) return make_error(kNotOurWorker);
  ChildProcess adopted(pid, hold_process(process), {}, true);
  bool same_program = runs_program(process, executable);
  bool still_running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  if (!same_program || !still_running) return make_error(kNotOurWorker);

  // Its job and stop event, kept alive by the worker itself since our start
  // made them. A job of that name that does not hold the worker is not its
  // own and is left alone; a worker started before jobs were named this way
  // has neither, and is then ended alone.
  const DWORD id = static_cast<DWORD>(pid);
  Handle job(::OpenJobObjectW(JOB_OBJECT_QUERY | JOB_OBJECT_TERMINATE, FALSE,
                              worker_object_name(kWorkerJobPrefix, id).c_str()));
  if (job.valid() && is_in_job(process, id, job.get()))
    *adopted.handle_->job.receive() = job.release();
  *adopted.handle_->stop_request.receive() =
      ::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                   worker_object_name(agent_command_line::kWindowsStopEventPrefix, id).c_str());
  return adopted;
}

void keep_orphaned_descendants() {}

void collect_adopted_orphans() {}

}  // namespace zelvane::platform
