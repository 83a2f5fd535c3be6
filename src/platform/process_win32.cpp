#include "platform/process.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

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

// Starts `program` with exactly `streams` inherited and no console window,
// inside `job` when one is given (before it runs its first instruction, so
// everything it starts is in the job too). The handle list also keeps out
// whatever other code made inheritable.
Result<PROCESS_INFORMATION> create_process(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           ChildStreams streams, DWORD extra_flags,
                                           HANDLE job = nullptr) {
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
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | extra_flags;
  if (job != nullptr) flags |= CREATE_SUSPENDED;
  if (!::CreateProcessW(application.c_str(), line->data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
    return error_from(::GetLastError());
  }
  if (job != nullptr) {
    // Should the job refuse it, the process still runs, only unmarked.
    (void)::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
  }
  ::CloseHandle(process.hThread);
  return process;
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

// Runs the system's own taskkill from the system folder, never one found
// through the search path, and waits for it.
void run_taskkill(const std::vector<std::string>& arguments) {
  wchar_t system_folder[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  auto null_device = open_null_device();
  if (!null_device) return;
  HANDLE null_handle = null_device->get();
  auto process = create_process(from_wide(system_folder) + "\\taskkill.exe", arguments,
                                {null_handle, null_handle, null_handle}, 0);
  if (!process) return;
  ::WaitForSingleObject(process->hProcess, INFINITE);
  ::CloseHandle(process->hProcess);
}

}  // namespace

// The record's hold on a process: its handle, which also keeps the process's
// id from being given to another while it is open.
struct ProcessHandle {
  Handle process;
};

void ProcessHandleRelease::operator()(ProcessHandle* handle) const {
  delete handle;
}

namespace {

OwnedProcessHandle hold_process(HANDLE process) {
  return OwnedProcessHandle(new ProcessHandle{Handle(process)});
}

}  // namespace

void native::end_run(std::intptr_t job) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(job), 1);
}

std::string native::describe_end_without_code(const ExitStatus&) {
  // Windows has no signals; every ended process has a code.
  return "exit status unknown";
}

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

  auto started = create_process(
      program, arguments, {null_device->get(), out_write.get(), err_write.get()}, 0, job.get());
  if (!started) return std::move(started).take_error();
  Handle process(started->hProcess);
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
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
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
    ::TerminateJobObject(job.get(), 1);
    if (out_reader.joinable()) out_reader.join();
    ::WaitForSingleObject(process.get(), INFINITE);
    if (calls != nullptr && registered) calls->remove(group);
    return error_from(ERROR_NOT_ENOUGH_MEMORY);
  }

  DWORD wait_failure = 0;
  if (registered) {
    // The child's end, a stream past its limit, or the time limit: whichever
    // comes first. A cancellation ends the job, and with it the child.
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
  ::TerminateJobObject(job.get(), 1);
  ::WaitForSingleObject(process.get(), INFINITE);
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
  // The handle we hold keeps the id from being reused while we use it.
  std::string pid = std::to_string(pid_);
  if (signal == TreeSignal::kGentle)
    run_taskkill({"/PID", pid, "/T"});
  else
    run_taskkill({"/F", "/PID", pid, "/T"});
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

void ChildProcess::kill_descendants() {
  if (mark_.empty()) return;
  // The job outlives our handles for as long as a process is in it.
  Handle job(::OpenJobObjectW(JOB_OBJECT_TERMINATE, FALSE, to_wide(mark_).c_str()));
  if (!job.valid()) return;
  // A job ends all its processes at once, the child's too, which must not go
  // here; it is meant for after the child has ended.
  if (!exit_status_ && ::WaitForSingleObject(handle_->process.get(), 0) == WAIT_TIMEOUT) return;
  ::TerminateJobObject(job.get(), 1);
}

Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  auto null_device = open_null_device();
  if (!null_device) return std::move(null_device).take_error();
  HANDLE null_handle = null_device->get();
  // A named job without kill-on-close: the worker and its descendants stay in
  // it, and it does not end them when this application closes (a kept worker
  // must outlive it).
  static std::atomic<unsigned> counter{0};
  std::string mark = "Local\\zelvane-worker-" + std::to_string(::GetCurrentProcessId()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(::GetTickCount64());
  Handle job(::CreateJobObjectW(nullptr, to_wide(mark).c_str()));
  // A process group of its own keeps a console's Ctrl+C away from a worker
  // that may outlive this application.
  auto started = create_process(program, arguments, {null_handle, null_handle, null_handle},
                                CREATE_NEW_PROCESS_GROUP, job.get());
  if (!started) return std::move(started).take_error();
  if (!job.valid()) mark.clear();
  return ChildProcess(static_cast<int>(started->dwProcessId), hold_process(started->hProcess),
                      std::move(mark), false);
}

Result<ChildProcess> adopt_worker(int pid, const std::string& executable) {
  if (pid <= 0) return make_error(kNotOurWorker);
  // The handle keeps the id from being reused while we hold it.
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                    static_cast<DWORD>(pid));
  if (process == nullptr) return make_error(kNotOurWorker);
  ChildProcess adopted(pid, hold_process(process), {}, true);

  wchar_t image[MAX_PATH * 4];
  DWORD length = MAX_PATH * 4;
  wchar_t expected[MAX_PATH * 4];
  DWORD expected_length =
      ::GetFullPathNameW(to_wide(executable).c_str(), MAX_PATH * 4, expected, nullptr);
  bool same_program = ::QueryFullProcessImageNameW(process, 0, image, &length) &&
                      expected_length > 0 && expected_length < MAX_PATH * 4 &&
                      ::CompareStringOrdinal(image, static_cast<int>(length), expected,
                                             static_cast<int>(expected_length), TRUE) == CSTR_EQUAL;
  bool still_running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  if (!same_program || !still_running) return make_error(kNotOurWorker);
  return adopted;
}

void keep_orphaned_descendants() {}

void collect_adopted_orphans() {}

}  // namespace zelvane::platform
