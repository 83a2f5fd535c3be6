// The cold-start and memory baseline: a plain WebKitGTK window showing the
// same embedded page as the application, from the same scheme handler and
// the same compressed files, with nothing of the application around it: no
// bridge, no supervisor, no agent, no preferences.
//
//   bare_window [--automation] [--bridge] [--app-view] [--sandbox]
//
// --automation lets WebKitWebDriver drive it exactly as the application does
// in that mode, so both are measured through the same driver.
//
// The other options only serve to find where the application's start-up
// time goes; the baseline uses none of them:
// --bridge injects the application's two bridge scripts into the same script
//   worlds and answers every request at once, on the main loop, with a fixed
//   "disconnected" status: the bridge's own cost without any agent call.
// --app-view makes the web context and view with the application's own code
//   (sandbox, data folders, cache model, settings, navigation policy).
// --sandbox runs the web process in WebKit's sandbox (implied by --app-view).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/bridge_messages.hpp"
#include "shell/page_bridge_script.hpp"
#include "shell/page_origin.hpp"
#include "shell/window_look.hpp"
#include "shell_gtk/automation.hpp"
#include "shell_gtk/bridge.hpp"
#include "shell_gtk/page_scheme.hpp"
#include "shell_gtk/web_view.hpp"
#include "shell_gtk/world_bridge_script.hpp"

namespace {

constexpr const char* kFixedStatus =
    R"({"phase":"disconnected","desired":"disconnected","actual":"disconnected","reason":null,)"
    R"("error":null,"configured":true,"rootDir":"/shared","keepAliveOnExit":true})";

void quit(GtkWidget*, gpointer) {
  gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

void add_script(WebKitUserContentManager* content, WebKitUserScript* script) {
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Every request answered at once with a fixed status, as the message's reply
// (the way the application answers).
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  if (!jsc_value_is_string(value)) return FALSE;
  g_autofree char* text = jsc_value_to_string(value);
  auto request = zelvane::shell::parse_bridge_request(text);
  if (!request) return FALSE;
  auto* invoke = std::get_if<zelvane::shell::InvokeRequest>(&*request);
  if (!invoke) return FALSE;
  std::string answer = zelvane::shell::answer_message(invoke->id, std::string(kFixedStatus));
  JSCValue* answer_value = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, answer_value);
  g_object_unref(answer_value);
  return TRUE;
}

// The application's bridge scripts, installed the way its bridge does.
void install_bridge(WebKitUserContentManager* content) {
  using namespace zelvane::shell;
  using namespace zelvane::shell_gtk;
  std::string pattern = page_origin_pattern();
  const char* allowed[] = {pattern.c_str(), nullptr};
  add_script(content, webkit_user_script_new_for_world(std::string(world_bridge_script()).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                       kBridgeWorld, allowed, nullptr));
  add_script(content,
             webkit_user_script_new(page_bridge_script(R"({"name":"bare"})").c_str(),
                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  bool bridge = false;
  bool app_view = false;
  bool sandbox = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--automation") automation = true;
    if (option == "--bridge") bridge = true;
    if (option == "--app-view") app_view = true;
    if (option == "--sandbox") sandbox = true;
  }
  if (!gtk_init_check(&argc, &argv)) return 1;

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, zelvane::shell::kWindowWidth, zelvane::shell::kWindowHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), nullptr);

  // Both live until the process ends.
  zelvane::shell_gtk::GObjectPtr<WebKitWebContext> context;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = nullptr;
  if (app_view) {
    context = zelvane::shell_gtk::create_web_context(automation);
    view = zelvane::shell_gtk::create_web_view(context.get(), content, window, automation);
  } else {
    context = zelvane::shell_gtk::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    webkit_web_context_set_automation_allowed(context.get(), automation);
    if (sandbox) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    zelvane::shell_gtk::register_page_scheme(context.get());
    // The driver needs the view marked as automated and, like the
    // application's, the developer extras on.
    WebKitSettings* settings =
        webkit_settings_new_with_settings("enable-developer-extras", automation, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "settings", settings, "user-content-manager", content,
                                        "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
  }
  if (bridge) install_bridge(content);
  if (automation) {
    zelvane::shell_gtk::serve_automation_sessions(context.get(), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, zelvane::shell::page_address().c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
