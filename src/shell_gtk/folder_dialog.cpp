/*
 * Shows native folder choosers and hands each result to its caller's callback. A list owns every
 * open chooser until finish_dialog takes it off, which both the user's response and the exit go
 * through, so an answer runs at most once.
 */
#include "shell_gtk/folder_dialog.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "shell_gtk/gobject_ptr.hpp"

namespace zelvane::shell_gtk {

namespace {

constexpr const char* kSelectLabel = "_Select";
constexpr const char* kCancelLabel = "_Cancel";

struct OpenDialog {
  GObjectPtr<GtkFileChooserNative> dialog;
  FolderAnswer answer;
};

// Main loop only, like the dialogs themselves.
std::vector<std::unique_ptr<OpenDialog>> open_dialogs;
bool dialogs_ended = false;

std::optional<std::string> chosen_folder(GtkFileChooserNative* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  g_autofree char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // Null when the selection has no local path; that counts as no choice.
  if (!folder) return std::nullopt;
  return std::string(folder);
}

void finish_dialog(OpenDialog* open, std::optional<std::string> folder) {
  // Searches by address without dereferencing `open`, so finishing an entry already gone does
  // nothing.
  auto found = std::find_if(open_dialogs.begin(), open_dialogs.end(),
                            [open](const auto& candidate) { return candidate.get() == open; });
  if (found == open_dialogs.end()) return;
  // Taken off the list before the answer runs, because the answer may open another chooser and
  // change the vector.
  auto finished = std::move(*found);
  open_dialogs.erase(found);
  // The handler holds a raw pointer to this entry, which dies when this function returns.
  g_signal_handlers_disconnect_by_data(finished->dialog.get(), finished.get());
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(finished->dialog.get()));
  finished->answer(std::move(folder));
}

void on_response(GtkFileChooserNative* dialog, gint response, gpointer open) {
  finish_dialog(static_cast<OpenDialog*>(open), chosen_folder(dialog, response));
}

}  // namespace

void show_folder_dialog(GtkWindow* owner, const std::string& title, FolderAnswer answer) {
  if (dialogs_ended) {
    answer(std::nullopt);
    return;
  }
  auto open = std::make_unique<OpenDialog>();
  open->dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kSelectLabel, kCancelLabel));
  open->answer = std::move(answer);
  auto* dialog = open->dialog.get();
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  // Without a starting folder the chooser opens on "Recent", where nothing
  // can be selected.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  // The entry stays at the same heap address when its unique_ptr moves into the list, so this
  // pointer remains valid.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open.get());
  open_dialogs.push_back(std::move(open));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void end_folder_dialogs() {
  // Set before the loop: an answer that asks for another chooser then gets nothing at once,
  // instead of adding an entry and prolonging the loop.
  dialogs_ended = true;
  while (!open_dialogs.empty())
    finish_dialog(open_dialogs.back().get(), std::nullopt);
}

}  // namespace zelvane::shell_gtk
