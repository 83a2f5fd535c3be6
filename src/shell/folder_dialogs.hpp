#pragma once

// The folder dialog a port's window shows for the page (openDialog).

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "logging/log.hpp"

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

// A port's dialogs, one at a time: a request while one is open (a double
// click on Choose) is answered at once with nothing, as a cancelled dialog,
// which the page takes quietly; the open one still answers its own request.
// Two pickers would otherwise stack, and on Windows the second runs inside
// the first's modal loop.
class OneFolderDialogAtATime : public FolderDialogs {
 public:
  // `port` must outlive this.
  explicit OneFolderDialogAtATime(FolderDialogs& port) : port_(port) {}

  void show_folder_dialog(const std::string& title, FolderAnswer answer) override {
    if (open_) {
      log::info("a folder dialog is open already; the request is answered as cancelled");
      answer(std::nullopt);
      return;
    }
    open_ = true;
    port_.show_folder_dialog(title,
                             [this, answer = std::move(answer)](std::optional<std::string> folder) {
                               open_ = false;
                               answer(std::move(folder));
                             });
  }

 private:
  FolderDialogs& port_;
  bool open_ = false;  // UI thread only, like the dialogs
};

}  // namespace zelvane::shell
