/*
 * Takes a page message on the UI thread, checks its source, parses it and sends it down one of
 * three ways: a command goes to the command thread and its outcome comes back through the UI
 * thread, a dialog answers from its callback, and a refused request is answered at once.
 */
#include "shell/request_router.hpp"

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "shell/page_origin.hpp"
#include "shell/ui_thread.hpp"
#include "text.hpp"

namespace zelvane::shell {

void RequestRouter::route(std::string_view source, std::string_view text, Reply reply) {
  if (!is_on_page_origin(source)) {
    log::warning("a message from " + std::string(source) + " was refused: not the page's origin");
    return;
  }
  auto request = parse_bridge_request(text);
  if (!request) return;
  if (auto* invoke = std::get_if<InvokeRequest>(&*request)) {
    run_command(std::move(*invoke), std::move(reply));
  } else if (auto* dialog = std::get_if<DialogRequest>(&*request)) {
    open_dialog(*dialog, std::move(reply));
  } else {
    const auto& refused = std::get<RefusedRequest>(*request);
    reply(answer_message(refused.id, make_error(refused.reason)));
  }
}

void RequestRouter::run_command(InvokeRequest request, Reply reply) {
  commands_.announce(request.command);
  // The reply is handed on, never copied here: it must end on the UI thread.
  thread_.submit([this, request = std::move(request), reply = std::move(reply)]() mutable {
    auto outcome = commands_.invoke(request.command, request.arguments);
    // The enclosing lambda is mutable so that this really moves the reply; a const capture would
    // be copied, leaving one to be destroyed on the command thread.
    run_on_ui_thread([reply = std::move(reply), message = answer_message(request.id, outcome)] {
      reply(message);
    });
  });
}

void RequestRouter::open_dialog(const DialogRequest& request, Reply reply) {
  auto title = folder_dialog_title(request.options);
  // Options that give no title are answered with the error, and no dialog opens.
  if (!title) {
    reply(answer_message(request.id, std::move(title).take_error()));
    return;
  }
  dialogs_.show_folder_dialog(
      *title, [reply = std::move(reply), id = request.id](std::optional<std::string> folder) {
        // dump() throws on invalid UTF-8, which a folder name may contain, so the path is repaired
        // first. No folder becomes a JSON null.
        reply(answer_message(
            id, folder ? nlohmann::json(to_valid_utf8(*folder)).dump() : std::string("null")));
      });
}

}  // namespace zelvane::shell
