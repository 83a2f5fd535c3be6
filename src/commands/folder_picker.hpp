#pragma once

#include <optional>
#include <string>

namespace zelvane {

// The system's folder picker, provided by the shell.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;

  // Shows a picker for one folder (no title, no owner window) and blocks until
  // the user answers. Nothing when the user cancels.
  virtual std::optional<std::string> pick_folder() = 0;
};

}  // namespace zelvane
