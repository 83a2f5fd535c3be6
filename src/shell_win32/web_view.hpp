#pragma once

// The WebView2 control in window "main": created through the loader beside the
// executable, shows only the embedded page, and hands the page's messages and
// the web process's failures to WebViewEvents. Window thread only.
//
// WebView2 supports no modal loop inside its handlers: whatever a handler
// would show or start (a dialog, the browser) is posted to the window thread
// instead. Every handler holds only a weak token of the web view, so a
// completion or event that arrives after it is gone does nothing.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "result.hpp"
#include "shell_win32/com.hpp"

namespace zelvane::shell_win32 {

// Why the web view could not be made.
enum class WebViewFailure {
  kNoRuntime,  // no WebView2 Runtime is installed
  kOther,
};

struct WebViewError {
  WebViewFailure failure;
  std::string reason;
};

class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // The engine is there: the control can be placed (WebView::place).
  virtual void engine_found() = 0;
  // Nothing could be made; no other event follows.
  virtual void web_view_failed(const WebViewError& error) = 0;
  // The page finished loading in the control (the first time or again).
  virtual void page_loaded() = 0;
  // A message the page's main frame posted, with the address of the document
  // that sent it.
  virtual void page_message(const std::string& source, const std::string& text) = 0;
  // The page's web process ended (the page must be loaded again), or the
  // whole engine ended (`engine_gone`: the control must be made anew).
  virtual void web_process_failed(bool engine_gone) = 0;
  // The page's web process is alive but not answering; reported again every
  // few seconds while that lasts.
  virtual void page_unresponsive() = 0;
};

class WebView {
 public:
  // Given the engine's version, the script that runs at the start of every
  // document of the page.
  using BridgeScript = std::function<std::string(const std::string& engine_version)>;

  // Starts looking for the engine, its data kept in `user_data_folder`. The
  // outcome comes to `events`, which must outlive this.
  WebView(const std::string& user_data_folder, BridgeScript bridge_script, WebViewEvents& events);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // After engine_found: makes the control in `parent` and loads the page.
  void place(HWND parent);

  // Loads the page at its root again.
  void load_page();
  // Sends `text` to the page, only while the control shows the page's origin.
  void post(const std::string& text);
  void fit(RECT bounds);
  void focus();

 private:
  // A handler for `Interface` that calls `function` with this web view and
  // Invoke's arguments while the web view lives, and does nothing after.
  template <class Interface, class Function>
  ComPtr<Interface> handler(REFIID id, Function function);

  HRESULT environment_created(HRESULT outcome, ICoreWebView2Environment* environment);
  HRESULT controller_created(HRESULT outcome, ICoreWebView2Controller* controller);
  void configure();
  void fail(HRESULT outcome, const char* step);
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT judge(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame);
  HRESULT loaded(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT refuse_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  HWND parent_ = nullptr;
  BridgeScript bridge_script_;
  WebViewEvents& events_;
  HMODULE loader_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::string engine_version_;
  bool failed_ = false;
  // Its handlers' way back to it; reset first when it goes.
  std::shared_ptr<WebView*> alive_ = std::make_shared<WebView*>(this);
};

}  // namespace zelvane::shell_win32
