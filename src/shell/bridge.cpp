#include "shell/bridge.hpp"

#include <memory>

#include "shell/bridge_scripts.hpp"
#include "shell/folder_dialog.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_origin.hpp"
#include "text.hpp"

namespace zelvane::shell {

namespace {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                       gpointer bridge) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  static_cast<Bridge*>(bridge)->receive(text);
}

using UserScriptPtr = std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)>;

void add_user_script(WebKitUserContentManager* manager, WebKitUserScript* script) {
  UserScriptPtr owned(script, &webkit_user_script_unref);
  webkit_user_content_manager_add_script(manager, owned.get());
}

}  // namespace

void run_in_bridge_world(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void Bridge::install(WebKitUserContentManager* manager, const std::string& app_info_json) {
  // The scripts exist only in the main frame of the page origin, so no other
  // frame or origin can reach the handler, which lives in the bridge world.
  std::string pattern = std::string(page_origin()) + "/*";
  const char* allowed[] = {pattern.c_str(), nullptr};
  auto world_script = world_bridge_script();
  add_user_script(manager,
                  webkit_user_script_new_for_world(
                      std::string(world_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed, nullptr));
  add_user_script(manager, webkit_user_script_new(page_bridge_script(app_info_json).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  allowed, nullptr));

  std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kBridgeHandler,
                                                                       kBridgeWorld);
}

void Bridge::receive(const std::string& text) {
  const char* shown = webkit_web_view_get_uri(view_);
  if (!shown || !is_on_page_origin(shown)) return;
  auto request = parse_bridge_request(text);
  if (!request) return;
  if (auto* invoke = std::get_if<InvokeRequest>(&*request))
    run_command(std::move(*invoke));
  else if (auto* dialog = std::get_if<DialogRequest>(&*request))
    open_dialog(*dialog);
  else
    answer(std::get<RefusedRequest>(*request).id,
           make_error(std::get<RefusedRequest>(*request).reason));
}

void Bridge::run_command(InvokeRequest request) {
  commands_.announce(request.command);
  thread_.submit([this, request = std::move(request)] {
    auto outcome = commands_.invoke(request.command, request.arguments);
    run_on_main_loop(
        [this, id = request.id, outcome = std::move(outcome)] { answer(id, outcome); });
  });
}

void Bridge::open_dialog(const DialogRequest& request) {
  auto title = folder_dialog_title(request.options);
  if (!title) {
    answer(request.id, std::move(title).take_error());
    return;
  }
  show_folder_dialog(owner_, *title, [this, id = request.id](std::optional<std::string> folder) {
    answer(id, folder ? nlohmann::json(to_valid_utf8(*folder)).dump() : std::string("null"));
  });
}

void Bridge::answer(const std::string& id, const Result<std::string>& outcome) {
  run_in_bridge_world(view_, answer_script(id, outcome));
}

}  // namespace zelvane::shell
