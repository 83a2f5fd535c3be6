#include "shell/desktop_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "prefs/prefs_file.hpp"
#include "shell/app_identity.hpp"
#include "shell/automation.hpp"
#include "shell/folder_dialog.hpp"
#include "shell/main_window.hpp"
#include "shell/page_origin.hpp"
#include "shell/web_view.hpp"

namespace zelvane::shell {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAutomationOption = "--automation";
// A start caught by the exit at the moment its worker appeared ends that
// worker within the 4 s stop grace; beyond this the command is left behind.
constexpr auto kCommandSettleLimit = 6s;
constexpr guint kSettleCheckPeriodMs = 50;
// WebKit opens remote inspection whenever these are set. The driver reaches
// the window through the first, so automation keeps it; nothing keeps the
// second.
constexpr const char* kAutomationInspector = "WEBKIT_INSPECTOR_SERVER";
constexpr const char* kHttpInspector = "WEBKIT_INSPECTOR_HTTP_SERVER";

std::string display_failure() {
  const char* display = g_getenv("DISPLAY");
  if (!display || !*display)
    return "cannot open display: DISPLAY is not set (run headless with xvfb-run)";
  return std::string("cannot open display \"") + display + "\"";
}

std::string app_info_json() {
  auto shell_version = std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version());
  return nlohmann::json{{"name", kProductName},
                        {"version", kProductVersion},
                        {"shellVersion", "WebKitGTK " + shell_version}}
      .dump();
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer shell) {
  static_cast<DesktopShell*>(shell)->request_exit();
  return TRUE;  // the exit hides and ends the window itself
}

void on_view_close(WebKitWebView*, gpointer shell) {
  static_cast<DesktopShell*>(shell)->request_exit();
}

gboolean on_termination_signal(gpointer shell) {
  static_cast<DesktopShell*>(shell)->request_exit();
  return G_SOURCE_CONTINUE;
}

gboolean on_settle_check(gpointer shell) {
  return static_cast<DesktopShell*>(shell)->quit_when_commands_settle();
}

}  // namespace

ShellOptions read_shell_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kAutomationOption) options.automation = true;
  }
  return options;
}

Result<DesktopShell*> DesktopShell::build(int& argc, char**& argv, const ShellOptions& options,
                                          AgentSupervisor& supervisor, PageEvents& events) {
  g_unsetenv(kHttpInspector);
  if (!options.automation) g_unsetenv(kAutomationInspector);
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(&argc, &argv)) return make_error(display_failure());
  return new DesktopShell(options, supervisor, events);
}

DesktopShell::DesktopShell(const ShellOptions& options, AgentSupervisor& supervisor,
                           PageEvents& events)
    : supervisor_(supervisor),
      context_(create_web_context(options.automation)),
      content_(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      window_(create_main_window()),
      view_(create_web_view(context_.get(), content_.get(), window_, options.automation)),
      commands_(supervisor, picker_),
      bridge_(view_, window_, commands_, command_thread_) {
  events.attach(view_);
  bridge_.install(content_.get(), app_info_json());
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_window_delete), this);
  if (options.automation) {
    serve_automation_sessions(context_.get(), view_);
    // The driver closes the window through the view. Otherwise the view's
    // close request is ignored: a page script's window.close() must not end
    // the application.
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  }

  // Ctrl+C, a logout or a service manager's stop is a close like any other:
  // the exit policy decides about the worker.
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(signal, on_termination_signal, this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page_address().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void DesktopShell::run() {
  gtk_main();
}

void DesktopShell::request_exit() {
  if (exit_requested_) return;
  exit_requested_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
  end_folder_dialogs();
  command_thread_.close();
  supervisor_.handle_exit();
  settle_deadline_ = std::chrono::steady_clock::now() + kCommandSettleLimit;
  if (quit_when_commands_settle()) g_timeout_add(kSettleCheckPeriodMs, on_settle_check, this);
}

bool DesktopShell::quit_when_commands_settle() {
  if (!command_thread_.idle() && std::chrono::steady_clock::now() < settle_deadline_) return true;
  // The window and view stay: tasks already queued for the main loop may
  // still touch them before the loop ends.
  gtk_main_quit();
  return false;
}

}  // namespace zelvane::shell
