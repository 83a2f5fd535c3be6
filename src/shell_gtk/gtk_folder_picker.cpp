/*
 * Blocks the calling thread on a future until the dialog's answer fulfils it on the UI thread;
 * called on that thread, it would deadlock.
 */
#include "shell_gtk/gtk_folder_picker.hpp"

#include <future>
#include <memory>

#include "shell/ui_thread.hpp"
#include "shell_gtk/folder_dialog.hpp"

namespace zelvane::shell_gtk {

std::optional<std::string> GtkFolderPicker::pick_folder() {
  // Shared because std::function needs copyable captures and a promise cannot be copied.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  shell::run_on_ui_thread([chosen] {
    show_folder_dialog(nullptr, "", [chosen](std::optional<std::string> folder) {
      chosen->set_value(std::move(folder));
    });
  });
  return answer.get();
}

}  // namespace zelvane::shell_gtk
