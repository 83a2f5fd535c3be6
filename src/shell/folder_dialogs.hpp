#pragma once

// The folder dialog a port's window shows for the page (openDialog).

#include <functional>
#include <optional>
#include <string>

namespace zelvane::shell {

// Takes the chosen folder, or nothing.
using FolderAnswer = std::function<void(std::optional<std::string> folder)>;

class FolderDialogs {
 public:
  virtual ~FolderDialogs() = default;

  // UI thread. Shows a dialog for one folder over the window, titled `title`
  // unless it is empty. `answer` runs once, on the UI thread, with the chosen
  // folder, or nothing for any other answer (also once the exit has begun).
  virtual void show_folder_dialog(const std::string& title, FolderAnswer answer) = 0;
};

}  // namespace zelvane::shell
