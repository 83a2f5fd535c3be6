#include "shell_gtk/desktop_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "shell/app_info.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/page_origin.hpp"
#include "shell/shell_texts.hpp"
#include "shell_gtk/automation.hpp"
#include "shell_gtk/folder_dialog.hpp"
#include "shell_gtk/glib_log_sink.hpp"
#include "shell_gtk/main_window.hpp"
#include "shell_gtk/page_fonts.hpp"
#include "shell_gtk/single_instance.hpp"
#include "shell_gtk/web_view.hpp"

namespace zelvane::shell_gtk {

namespace {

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

std::string engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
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
  return static_cast<DesktopShell*>(shell)->settle() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer events) {
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && shell::is_on_page_origin(uri))
    static_cast<shell::PageEvents*>(events)->page_committed();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer shell) {
  log::warning(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                   ? "the page's web process used too much memory and was ended"
                   : "the page's web process crashed");
  static_cast<DesktopShell*>(shell)->recover_page();
}

// A user style sheet, so that it outranks the page's own rule.
void use_page_fonts(WebKitUserContentManager* content, const std::string& style) {
  std::string pattern = shell::page_origin_pattern();
  const char* allowed[] = {pattern.c_str(), nullptr};
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, allowed, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

int run_desktop_app(int& argc, char**& argv, const ShellOptions& options,
                    AgentSupervisor& supervisor, shell::PageEvents& events,
                    std::function<void()> setup) {
  g_unsetenv(kHttpInspector);
  if (!options.automation) g_unsetenv(kAutomationInspector);
  g_set_prgname(identity::kApplicationId);
  g_set_application_name(identity::kProductName);
  static GlibLogSink log_sink;
  log::set_sink(&log_sink);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: %s\n", shell::kBuildFailure, display_failure().c_str());
    return EXIT_FAILURE;
  }
  // Both live until the process ends: the command thread may still run.
  auto instance = SingleInstance::claim();
  if (!instance) return EXIT_SUCCESS;
  auto* single = new SingleInstance(std::move(*instance));
  auto* shell = new DesktopShell(options, supervisor, events);
  // The page loads meanwhile; the window is shown only once this is the one.
  if (!single->claim_name()) return EXIT_SUCCESS;
  single->on_second_start([shell] { shell->present(); });
  shell->on_exit_begun([single] { single->mark_closing(); });
  shell->run(std::move(setup));
  return EXIT_SUCCESS;
}

DesktopShell::DesktopShell(const ShellOptions& options, AgentSupervisor& supervisor,
                           shell::PageEvents& events)
    : context_(create_web_context(options.automation)),
      content_(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      window_(create_main_window()),
      view_(create_web_view(context_.get(), content_.get(), window_, options.automation)),
      commands_(supervisor, picker_),
      router_(commands_, command_thread_, *this),
      exit_(supervisor, command_thread_, *this),
      bridge_(view_, router_) {
  events.attach([view = view_](std::string_view event, const std::string& json_payload) {
    run_in_bridge_world(view, bridge_world_call(shell::event_message(event, json_payload)));
  });
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &events);
  bridge_.install(content_.get(), shell::app_info_json(engine_version()));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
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

  if (auto fonts = installed_page_fonts_style()) use_page_fonts(content_.get(), *fonts);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, shell::page_address().c_str());
}

void DesktopShell::run(std::function<void()> job) {
  gtk_widget_show_all(GTK_WIDGET(window_));
  command_thread_.submit(std::move(job));
  gtk_main();
}

void DesktopShell::present() {
  if (!exit_.begun()) gtk_window_present(window_);
}

void DesktopShell::recover_page() {
  switch (page_crashes_.page_failed(std::chrono::steady_clock::now(), exit_.begun())) {
    case shell::PageCrashResponse::kNothing:
      return;
    case shell::PageCrashResponse::kShowKeepsCrashing:
      show_page_failure();
      return;
    case shell::PageCrashResponse::kReload:
      // A fresh page asks for the current status as on any load.
      webkit_web_view_load_uri(view_, shell::page_address().c_str());
      return;
  }
}

void DesktopShell::show_page_failure() {
  log::warning("the page keeps crashing; showing a message instead");
  // The view stays alive out of sight: events may still be on their way to it.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  GtkWidget* message = gtk_label_new(shell::kPageKeepsCrashing);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), message);
  gtk_widget_show(message);
}

void DesktopShell::show_folder_dialog(const std::string& title, shell::FolderAnswer answer) {
  shell_gtk::show_folder_dialog(window_, title, std::move(answer));
}

void DesktopShell::let_go_of_window() {
  if (exit_begun_) exit_begun_();
  gtk_widget_hide(GTK_WIDGET(window_));
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
  end_folder_dialogs();
}

void DesktopShell::check_settling() {
  g_timeout_add(static_cast<guint>(shell::kSettleCheckPeriod.count()), on_settle_check, this);
}

void DesktopShell::end_loop() {
  // The window and view stay: tasks already queued for the main loop may
  // still touch them before the loop ends.
  gtk_main_quit();
}

}  // namespace zelvane::shell_gtk
