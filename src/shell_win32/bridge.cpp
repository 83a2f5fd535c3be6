#include "shell_win32/bridge.hpp"

#include "logging/log.hpp"
#include "shell/page_origin.hpp"
#include "shell_win32/folder_picker.hpp"
#include "shell_win32/ui_thread.hpp"
#include "text.hpp"

namespace zelvane::shell {

void Bridge::receive(const std::string& source, const std::string& text) {
  // Only the page may run commands; a page from anywhere else that got into
  // the window would otherwise drive the agent.
  if (!is_on_page_origin(source)) {
    log::warning("a message from " + source + " was refused: not the page's origin");
    return;
  }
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
    run_on_ui_thread(
        [this, id = request.id, outcome = std::move(outcome)] { answer(id, outcome); });
  });
}

void Bridge::open_dialog(const DialogRequest& request) {
  auto title = folder_dialog_title(request.options);
  if (!title) {
    answer(request.id, std::move(title).take_error());
    return;
  }
  // Later, from the window's own queue: the picker's modal loop must not run
  // inside the web view's event.
  run_on_ui_thread([this, id = request.id, title = *title] {
    auto folder = pick_folder(owner_, title);
    answer(id, folder ? nlohmann::json(to_valid_utf8(*folder)).dump() : std::string("null"));
  });
}

void Bridge::answer(const std::string& id, const Result<std::string>& outcome) {
  post_(answer_message(id, outcome));
}

}  // namespace zelvane::shell
