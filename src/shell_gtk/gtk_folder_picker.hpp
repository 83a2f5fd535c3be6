#pragma once

// The "pick_folder" command's picker: the folder dialog, reached from the
// command thread.

#include "commands/folder_picker.hpp"

namespace zelvane::shell_gtk {

class GtkFolderPicker : public FolderPicker {
 public:
  // Command thread only: blocks until the user answers the dialog, which the
  // main loop shows with no title and no owner window.
  std::optional<std::string> pick_folder() override;
};

}  // namespace zelvane::shell_gtk
