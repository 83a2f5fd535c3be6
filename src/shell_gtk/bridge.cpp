#include "shell_gtk/bridge.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "shell/page_bridge_script.hpp"
#include "shell/page_origin.hpp"
#include "shell_gtk/gobject_ptr.hpp"
#include "shell_gtk/world_bridge_script.hpp"

namespace zelvane::shell_gtk {

namespace {

// The answer goes back as the message's reply: one message from the native
// side fewer than a script run in the bridge world for each answer.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer bridge) {
  if (!jsc_value_is_string(value)) return FALSE;  // answered with nothing
  g_autofree char* text = jsc_value_to_string(value);
  static_cast<Bridge*>(bridge)->receive(text, reply, jsc_value_get_context(value));
  return TRUE;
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

std::string bridge_world_call(const std::string& message) {
  // ASCII-only escaping keeps any character from breaking the script.
  auto literal =
      nlohmann::json(message).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "zelvaneBridgeWorld.deliver(" + literal + ");";
}

void Bridge::install(WebKitUserContentManager* manager, const std::string& app_info_json) {
  // The scripts exist only in the main frame of the page origin, so no other
  // frame or origin can reach the handler, which lives in the bridge world.
  std::string pattern = shell::page_origin_pattern();
  const char* allowed[] = {pattern.c_str(), nullptr};
  auto world_script = world_bridge_script();
  add_user_script(manager,
                  webkit_user_script_new_for_world(
                      std::string(world_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed, nullptr));
  add_user_script(manager, webkit_user_script_new(shell::page_bridge_script(app_info_json).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  allowed, nullptr));

  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                         kBridgeWorld);
}

void Bridge::receive(const std::string& text, WebKitScriptMessageReply* reply,
                     JSCContext* context) {
  const char* shown = webkit_web_view_get_uri(view_);
  // The router keeps the reply until the answer: WebKit's objects are the
  // main thread's, and the router drops its replies there.
  std::shared_ptr<WebKitScriptMessageReply> to(webkit_script_message_reply_ref(reply),
                                               &webkit_script_message_reply_unref);
  router_.route(shown != nullptr ? shown : "", text,
                [to, context = GObjectPtr<JSCContext>::retain(context)](const std::string& answer) {
                  auto value = GObjectPtr<JSCValue>::adopt(
                      jsc_value_new_string(context.get(), answer.c_str()));
                  webkit_script_message_reply_return_value(to.get(), value.get());
                });
}

}  // namespace zelvane::shell_gtk
