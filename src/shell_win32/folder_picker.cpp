#include "shell_win32/folder_picker.hpp"

#include <shobjidl.h>

#include <atomic>
#include <thread>

#include "logging/log.hpp"
#include "shell_win32/com.hpp"
#include "shell_win32/hresult_text.hpp"

namespace zelvane::shell_win32 {

namespace {

// The picker the window thread shows at the moment; only that thread uses it.
IFileOpenDialog* window_picker = nullptr;

// The thread of the "pick_folder" command's picker while one runs, else 0.
// Its dialog belongs to that thread's apartment, so the window thread closes
// it the Win32 way, by posting to its windows, never through its interface.
std::atomic<DWORD> command_picker_thread{0};
// Set once the exit has begun: no command picker opens after that.
std::atomic<bool> command_pickers_closed{false};

BOOL CALLBACK cancel_dialog(HWND window, LPARAM) {
  if (::IsWindowVisible(window)) ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

void log_failure(const char* step, HRESULT outcome) {
  log::warning(std::string("the folder picker failed ") + step + ": " + hresult_text(outcome));
}

}  // namespace

std::optional<std::string> pick_folder(HWND owner, const std::string& title) {
  ComPtr<IFileOpenDialog> dialog;
  if (HRESULT made = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(&dialog));
      FAILED(made)) {
    log_failure("to open", made);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!title.empty()) dialog->SetTitle(platform::to_wide(title).c_str());

  bool on_window_thread = owner != nullptr;
  if (on_window_thread) window_picker = dialog.Get();
  HRESULT shown = dialog->Show(owner);
  if (on_window_thread) window_picker = nullptr;
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(shown)) {
    log_failure("to show", shown);
    return std::nullopt;
  }

  ComPtr<IShellItem> chosen;
  CoTaskString path;
  if (HRESULT read = dialog->GetResult(&chosen); FAILED(read)) {
    log_failure("to answer", read);
    return std::nullopt;
  }
  if (HRESULT named = chosen->GetDisplayName(SIGDN_FILESYSPATH, path.receive()); FAILED(named)) {
    log_failure("to name the folder", named);
    return std::nullopt;
  }
  return path.utf8();
}

void close_window_folder_picker() {
  if (window_picker != nullptr) window_picker->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
}

void close_command_folder_picker() {
  command_pickers_closed = true;
  if (DWORD thread = command_picker_thread.load(); thread != 0)
    ::EnumThreadWindows(thread, cancel_dialog, 0);
}

std::optional<std::string> Win32FolderPicker::pick_folder() {
  std::optional<std::string> chosen;
  // A thread of its own, so the picker has the apartment it needs whatever
  // the calling thread has.
  std::thread picker([&chosen] {
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    command_picker_thread = ::GetCurrentThreadId();
    // Checked after the thread is known, so an exit that begins meanwhile
    // either is seen here or finds the dialog to close.
    if (!command_pickers_closed) chosen = shell_win32::pick_folder(nullptr, "");
    command_picker_thread = 0;
    if (SUCCEEDED(com)) ::CoUninitialize();
  });
  picker.join();
  return chosen;
}

}  // namespace zelvane::shell_win32
