/*
 * Lets another thread ask for a folder by blocking on a promise that the main loop's dialog
 * fulfils.
 */
#include "shell/gtk_folder_picker.hpp"

#include <future>
#include <memory>

#include "shell/folder_dialog.hpp"
#include "shell/main_loop.hpp"

namespace zelvane::shell {

std::optional<std::string> GtkFolderPicker::pick_folder() {
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  run_on_main_loop([chosen] {
    show_folder_dialog(nullptr, "", [chosen](std::optional<std::string> folder) {
      chosen->set_value(std::move(folder));
    });
  });
  // Must not run on the main loop's thread, which would then wait for itself.
  return answer.get();
}

}  // namespace zelvane::shell
