#pragma once

// The system's folder chooser (through the desktop portal where there is one).

#include <gtk/gtk.h>

#include <string>

#include "shell/folder_dialogs.hpp"

namespace zelvane::shell_gtk {

using shell::FolderAnswer;

// Main loop only. Shows a chooser for one folder, modal to `owner` when there
// is one, starting in the home folder. `answer` runs once on the main loop with
// the chosen folder, or nothing for any answer but "select" (at once, without
// a chooser, once the dialogs have ended).
void show_folder_dialog(GtkWindow* owner, const std::string& title, FolderAnswer answer);

// Main loop only, at exit. Closes every open chooser, each answering nothing,
// and opens no more.
void end_folder_dialogs();

}  // namespace zelvane::shell_gtk
