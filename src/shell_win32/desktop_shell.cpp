#include "shell_win32/desktop_shell.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell_win32/messages.hpp"
#include "shell_win32/relay_script.hpp"
#include "shell_win32/single_instance.hpp"
#include "shell_win32/ui_thread.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::shell {

namespace {

using namespace std::chrono_literals;

// A start caught by the exit at the moment its worker appeared ends that
// worker within the 4 s stop grace; beyond this the command is left behind.
constexpr auto kCommandSettleLimit = 6s;
constexpr UINT kSettleCheckPeriodMs = 50;

DesktopShell* the_shell = nullptr;  // for the settle timer; window thread only

void CALLBACK on_settle_check(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!the_shell->quit_when_commands_settle()) ::KillTimer(nullptr, timer);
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

std::string app_info_json(const std::string& engine_version) {
  return nlohmann::json{{"name", identity::kProductName},
                        {"version", identity::kVersion},
                        {"shellVersion", "WebView2 " + engine_version}}
      .dump();
}

// The bridge exists in the top document only: no frame can reach the native
// side through it (the native side also hears only the top document).
std::string bridge_script(const std::string& engine_version) {
  return "if (window === window.top) {\n" + page_bridge_script(app_info_json(engine_version)) +
         "\n" + std::string(webview2_relay_script()) + "\n}\n";
}

}  // namespace

int run_desktop_app(AgentSupervisor& supervisor, PageEvents& events, std::function<void()> setup) {
  if (claim_single_instance() == InstanceClaim::kShownElsewhere) return EXIT_SUCCESS;
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    show_build_failure("COM cannot be used on the window thread");
    return EXIT_FAILURE;
  }
  // Lives until the process ends: the command thread may still run.
  the_shell = new DesktopShell(supervisor, events);
  return the_shell->run(std::move(setup));
}

DesktopShell::DesktopShell(AgentSupervisor& supervisor, PageEvents& events)
    : supervisor_(supervisor), events_(events), commands_(supervisor, picker_) {}

int DesktopShell::run(std::function<void()> setup) {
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
  if (exit_requested_) return;
  if (window_ == nullptr) {
    MainWindowEvents& events = *this;
    auto window = create_main_window(events);
    if (!window) {
      web_view_failed(
          {WebViewFailure::kOther, "window \"main\" cannot be created: " + window.error()});
      return;
    }
    window_ = *window;
    attach_ui_thread(window_);
    bridge_.emplace(window_, commands_, command_thread_,
                    [this](const std::string& message) { post_to_page(message); });
    events_.attach([this](const std::string& message) { post_to_page(message); });
  }
  // Later, not inside the engine's own callback.
  run_on_ui_thread([this] {
    if (web_view_) web_view_->place(window_);
  });
}

void DesktopShell::web_view_failed(const WebViewError& error) {
  if (exit_requested_) return;
  if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
  // Never a blank window: the user is told, then the program ends.
  if (error.failure == WebViewFailure::kNoRuntime)
    show_runtime_missing();
  else
    show_build_failure(error.reason);
  exit_status_ = EXIT_FAILURE;
  request_exit();
}

void DesktopShell::page_message(const std::string& source, const std::string& text) {
  if (bridge_ && !exit_requested_) bridge_->receive(source, text);
}

void DesktopShell::post_to_page(const std::string& message) {
  if (web_view_ && !page_given_up_) web_view_->post(message);
}

void DesktopShell::web_process_failed(bool engine_gone) {
  // Later: the web view may be replaced, which must not happen inside its own event.
  run_on_ui_thread([this, engine_gone] { recover_page(engine_gone); });
}

void DesktopShell::recover_page(bool engine_gone) {
  if (exit_requested_ || page_given_up_) return;
  if (!page_crashes_.record(std::chrono::steady_clock::now())) {
    log::warning("the page keeps crashing; showing a message instead");
    page_given_up_ = true;
    web_view_.reset();
    show_text_in_window(window_, page_keeps_crashing_text());
    return;
  }
  // A fresh page asks for the current status as on any load.
  if (engine_gone)
    web_view_ = make_web_view();
  else
    web_view_->load_page();
}

void DesktopShell::resized(RECT client) {
  if (web_view_) web_view_->fit(client);
}

void DesktopShell::activated() {
  if (web_view_) web_view_->focus();
}

bool DesktopShell::show_requested() {
  if (exit_requested_) return false;
  bring_to_front(window_);
  return true;
}

void DesktopShell::request_exit() {
  if (exit_requested_) return;
  exit_requested_ = true;
  if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
  close_window_folder_picker();
  command_thread_.close();
  supervisor_.handle_exit();
  settle_deadline_ = std::chrono::steady_clock::now() + kCommandSettleLimit;
  // Checked from the loop, never here: the exit may begin inside one of the
  // web view's own events, and ending the loop lets the web view go.
  ::SetTimer(nullptr, 0, kSettleCheckPeriodMs, on_settle_check);
}

bool DesktopShell::quit_when_commands_settle() {
  if (!command_thread_.idle() && std::chrono::steady_clock::now() < settle_deadline_) return true;
  // The window stays: tasks already queued for it may still touch it.
  detach_ui_thread();
  web_view_.reset();
  ::PostQuitMessage(exit_status_);
  return false;
}

}  // namespace zelvane::shell
