#pragma once

// The system's folder picker (IFileOpenDialog, folders only).

#include <windows.h>

#include <optional>
#include <string>

#include "commands/folder_picker.hpp"

namespace zelvane::shell_win32 {

// Shows a picker for one folder, modal to `owner` when there is one, titled
// `title` when it is not empty, and waits for the user. Nothing when the user
// cancels, or when no picker can be shown (that is logged). The calling
// thread must have COM initialised as a single-threaded apartment.
std::optional<std::string> pick_folder(HWND owner, const std::string& title);

// Window thread, at exit: closes the picker the window thread shows, which
// then answers nothing.
void close_window_folder_picker();

// At exit, from any thread: closes the "pick_folder" command's picker, which
// then answers nothing, and keeps any later one from opening.
void close_command_folder_picker();

// The picker of the "pick_folder" command: no owner, no title, on a thread of
// its own while the command waits.
class Win32FolderPicker : public FolderPicker {
 public:
  std::optional<std::string> pick_folder() override;
};

}  // namespace zelvane::shell_win32
