#include "shell_win32/desktop_shell.hpp"

#include <objbase.h>
#include <shlobj.h>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "shell/app_info.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/page_bridge_script.hpp"
#include "shell/shell_texts.hpp"
#include "shell_win32/messages.hpp"
#include "shell_win32/relay_script.hpp"
#include "shell_win32/single_instance.hpp"
#include "shell_win32/ui_thread.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::shell_win32 {

namespace {

DesktopShell* the_shell = nullptr;  // for the settle timer; window thread only

void CALLBACK on_settle_check(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!the_shell->settle()) ::KillTimer(nullptr, timer);
}

// The web view's own data, per user and never roaming: caches do not belong
// on other machines.
std::string web_view_data_folder() {
  PWSTR local = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
    folder = platform::from_wide(local) + "\\" + identity::kApplicationId;
  ::CoTaskMemFree(local);
  if (folder.empty())
    log::warning(
        "the local application data folder is unknown; the web view keeps its data "
        "beside the executable");
  return folder;
}

// The bridge exists in the top document only: no frame can reach the native
// side through it (the native side also hears only the top document).
std::string bridge_script(const std::string& engine_version) {
  return "if (window === window.top) {\n" +
         shell::page_bridge_script(shell::app_info_json("WebView2 " + engine_version)) + "\n" +
         std::string(webview2_relay_script()) + "\n}\n";
}

}  // namespace

int run_desktop_app(AgentSupervisor& supervisor, shell::PageEvents& events,
                    std::function<void()> setup) {
  switch (claim_single_instance()) {
    case InstanceClaim::kFirst:
      break;
    case InstanceClaim::kShownElsewhere:
      return EXIT_SUCCESS;
    case InstanceClaim::kUnreachable:
      show_already_running();
      return EXIT_FAILURE;
  }
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    show_build_failure("COM cannot be used on the window thread");
    return EXIT_FAILURE;
  }
  // Lives until the process ends: the command thread may still run.
  the_shell = new DesktopShell(supervisor, events);
  return the_shell->run(std::move(setup));
}

DesktopShell::DesktopShell(AgentSupervisor& supervisor, shell::PageEvents& events)
    : events_(events),
      commands_(supervisor, picker_),
      router_(commands_, command_thread_, *this),
      exit_(supervisor, command_thread_, *this) {}

int DesktopShell::run(std::function<void()> setup) {
  if (auto attached = attach_ui_thread(); !attached) {
    show_build_failure("the window thread cannot take tasks: " + attached.error());
    return EXIT_FAILURE;
  }
  web_view_ = make_web_view();
  command_thread_.submit(std::move(setup));
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return exit_status_;
}

std::unique_ptr<WebView> DesktopShell::make_web_view() {
  WebViewEvents& events = *this;
  return std::make_unique<WebView>(web_view_data_folder(), bridge_script, events);
}

void DesktopShell::engine_found() {
  if (exit_.begun()) return;
  if (window_ == nullptr) {
    MainWindowEvents& events = *this;
    auto window = create_main_window(events);
    if (!window) {
      web_view_failed(
          {WebViewFailure::kOther, "window \"main\" cannot be created: " + window.error()});
      return;
    }
    window_ = *window;
    events_.attach([this](std::string_view event, const std::string& json_payload) {
      post_to_page(shell::event_message(event, json_payload));
    });
  }
  // Later, not inside the engine's own callback.
  shell::run_on_ui_thread([this] {
    if (web_view_) web_view_->place(window_);
  });
}

void DesktopShell::web_view_failed(const WebViewError& error) {
  // Later, from the window's own queue: the dialog's modal loop must not run
  // inside the web view's completion.
  shell::run_on_ui_thread([this, error] {
    if (exit_.begun()) return;
    if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
    // Never a blank window: the user is told, then the program ends.
    if (error.failure == WebViewFailure::kNoRuntime)
      show_runtime_missing();
    else
      show_build_failure(error.reason);
    exit_status_ = EXIT_FAILURE;
    exit_.begin();
  });
}

void DesktopShell::page_loaded() {
  page_crashes_.page_responded();
  events_.page_committed();
}

void DesktopShell::page_message(const std::string& source, const std::string& text) {
  if (exit_.begun()) return;
  page_crashes_.page_responded();
  router_.route(source, text, [this](const std::string& answer) { post_to_page(answer); });
}

void DesktopShell::post_to_page(const std::string& message) {
  if (web_view_ && !page_given_up_) web_view_->post(message);
}

void DesktopShell::show_folder_dialog(const std::string& title, shell::FolderAnswer answer) {
  // Later, from the window's own queue: the picker's modal loop must not run
  // inside the web view's event.
  shell::run_on_ui_thread([this, title, answer = std::move(answer)] {
    answer(exit_.begun() ? std::nullopt : pick_folder(window_, title));
  });
}

void DesktopShell::web_process_failed(bool engine_gone) {
  // Later: the web view may be replaced, which must not happen inside its own event.
  shell::run_on_ui_thread([this, engine_gone] { recover_page(engine_gone); });
}

void DesktopShell::page_unresponsive() {
  log::info("the page is not answering; it is given time");
  shell::run_on_ui_thread([this] {
    auto response =
        page_crashes_.page_unresponsive(std::chrono::steady_clock::now(), exit_.begun());
    if (response != shell::PageCrashResponse::kReload || !web_view_) return;
    log::warning("the page has not answered for a long while; it is loaded again");
    web_view_->load_page();
  });
}

void DesktopShell::recover_page(bool engine_gone) {
  switch (page_crashes_.page_failed(std::chrono::steady_clock::now(), exit_.begun())) {
    case shell::PageCrashResponse::kNothing:
      return;
    case shell::PageCrashResponse::kShowKeepsCrashing:
      log::warning("the page keeps crashing; showing a message instead");
      page_given_up_ = true;
      web_view_.reset();
      show_text_in_window(window_, shell::kPageKeepsCrashing);
      return;
    case shell::PageCrashResponse::kReload:
      // A fresh page asks for the current status as on any load.
      if (engine_gone)
        web_view_ = make_web_view();
      else
        web_view_->load_page();
      return;
  }
}

void DesktopShell::resized(RECT client) {
  if (web_view_) web_view_->fit(client);
}

void DesktopShell::activated() {
  if (web_view_) web_view_->focus();
}

bool DesktopShell::show_requested() {
  if (exit_.begun()) return false;
  bring_to_front(window_);
  return true;
}

void DesktopShell::let_go_of_window() {
  if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
  close_window_folder_picker();
  close_command_folder_picker();
}

void DesktopShell::check_settling() {
  ::SetTimer(nullptr, 0, static_cast<UINT>(shell::kSettleCheckPeriod.count()), on_settle_check);
}

void DesktopShell::end_loop() {
  detach_ui_thread();
  web_view_.reset();
  ::PostQuitMessage(exit_status_);
}

}  // namespace zelvane::shell_win32
