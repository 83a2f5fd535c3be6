/*
 * Carries requests from the page to native code and their answers back. install() injects the
 * scripts and connects on_script_message, which pairs a string message with its pending reply and
 * gives both to receive(). From there a command goes to the command thread and its outcome returns
 * through the main loop, a folder dialog answers from its callback, and a refused request is
 * answered at once. These paths end in answer(), which uses WebKit objects and so must run on the
 * main loop.
 */
#include "shell/bridge.hpp"

#include <memory>

#include "shell/bridge_scripts.hpp"
#include "shell/folder_dialog.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_origin.hpp"
#include "text.hpp"

namespace zelvane::shell {

namespace {

// The answer goes back as the message's reply: one message from the native
// side fewer than a script run in the bridge world for each answer.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer bridge) {
  if (!jsc_value_is_string(value)) return FALSE;  // answered with nothing
  g_autofree char* text = jsc_value_to_string(value);
  // The answer can come long after this handler returns, so both objects are kept alive here:
  // WebKit only lends the reply for the call, and the context is needed later to build the
  // answer's value.
  Bridge::Reply route{
      std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                &webkit_script_message_reply_unref),
      GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))};
  static_cast<Bridge*>(bridge)->receive(text, std::move(route));
  // TRUE tells WebKit that the reply will be given, even if later than this call.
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

void Bridge::install(WebKitUserContentManager* manager, const std::string& app_info_json) {
  // The scripts exist only in the main frame of the page origin, so no other
  // frame or origin can reach the handler, which lives in the bridge world.
  std::string pattern = page_origin_pattern();
  const char* allowed[] = {pattern.c_str(), nullptr};
  // A string_view need not end in a null byte, so it is copied into a std::string for the C call.
  auto world_script = world_bridge_script();
  add_user_script(manager,
                  webkit_user_script_new_for_world(
                      std::string(world_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed, nullptr));
  add_user_script(manager, webkit_user_script_new(page_bridge_script(app_info_json).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  allowed, nullptr));

  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // Connected before the handler is registered, so that no message arrives unheard.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                         kBridgeWorld);
}

void Bridge::receive(const std::string& text, Reply reply) {
  const char* shown = webkit_web_view_get_uri(view_);
  // The view may have moved to another address since the scripts were injected, so the origin is
  // checked for each message.
  if (!shown || !is_on_page_origin(shown)) return;
  auto request = parse_bridge_request(text);
  if (!request) return;
  if (auto* invoke = std::get_if<InvokeRequest>(&*request))
    run_command(std::move(*invoke), std::move(reply));
  else if (auto* dialog = std::get_if<DialogRequest>(&*request))
    open_dialog(*dialog, std::move(reply));
  else
    answer(reply, std::get<RefusedRequest>(*request).id,
           make_error(std::get<RefusedRequest>(*request).reason));
}

void Bridge::run_command(InvokeRequest request, Reply reply) {
  commands_.announce(request.command);
  // The reply is handed on, never copied here: it must end on the main loop,
  // as WebKit's objects are the main thread's.
  thread_.submit([this, request = std::move(request), reply = std::move(reply)]() mutable {
    // Runs on the command thread, so nothing at this step may touch the view or the reply.
    auto outcome = commands_.invoke(request.command, request.arguments);
    run_on_main_loop([this, reply = std::move(reply), id = request.id,
                      outcome = std::move(outcome)] { answer(reply, id, outcome); });
  });
}

void Bridge::open_dialog(const DialogRequest& request, Reply reply) {
  auto title = folder_dialog_title(request.options);
  if (!title) {
    answer(reply, request.id, std::move(title).take_error());
    return;
  }
  // The callback holds its own copies of the reply and the id, as the request is gone once this
  // method returns.
  show_folder_dialog(
      owner_, *title, [this, reply, id = request.id](std::optional<std::string> folder) {
        // A path is plain bytes and need not be UTF-8, which dump() would throw on. The folder
        // /home/u/a is answered as that text in JSON quotes, no folder as null.
        answer(reply, id,
               folder ? nlohmann::json(to_valid_utf8(*folder)).dump() : std::string("null"));
      });
}

void Bridge::answer(const Reply& reply, const std::string& id, const Result<std::string>& outcome) {
  auto text = answer_message(id, outcome);
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(reply.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply.to.get(), value.get());
}

}  // namespace zelvane::shell
