/*
 * Starts the WebView2 engine step by step, places its control in a window and guards what that
 * control may show. The constructor asks for the environment, whose arrival raises engine_found;
 * the owner then calls place, which leads to the controller, the settings and handlers, and at
 * last the page. From there events drive it: requests on the page's origin are answered from
 * embedded assets, navigations are judged, and messages and process failures go on to
 * WebViewEvents. The first failure during set-up is reported once and ends the sequence.
 */
#include "shell_win32/web_view.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "shell/navigation_verdict.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_origin.hpp"
#include "shell/ui_thread.hpp"
#include "shell_win32/hresult_text.hpp"

namespace zelvane::shell_win32 {

namespace {

using platform::from_wide;
using platform::to_wide;
using shell::judge_navigation;
using shell::NavigationVerdict;
using shell::page_origin;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The loader is opened at run time, so a missing DLL becomes a web_view_failed event instead of
// keeping the program from starting.
constexpr const char* kLoaderName = "WebView2Loader.dll";
constexpr const char* kCreateEnvironment = "CreateCoreWebView2EnvironmentWithOptions";
// What the loader answers when no WebView2 Runtime is installed.
const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

#ifdef ZELVANE_WEB_DEVELOPER_TOOLS
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

// The loader that ships beside the executable, never one found elsewhere.
Result<HMODULE> load_loader() {
  // An executable at C:\App\x.exe gives C:\App\WebView2Loader.dll.
  auto executable = platform::current_executable_path();
  if (!executable) return std::move(executable).take_error();
  auto folder = platform::parent_directory(*executable);
  std::string path = (folder ? *folder + "\\" : std::string()) + kLoaderName;
  HMODULE loader = ::LoadLibraryExW(to_wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr)
    return make_error(std::string(kLoaderName) +
                      " cannot be loaded: " + hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
  return loader;
}

// Later, from the window's own queue: the browser's start may show UI, which
// must not happen inside the web view's event.
void open_in_browser(HWND owner, const std::string& address) {
  // The task copies the address and the window handle and holds nothing of the web view, so it can
  // still run after the web view is gone.
  shell::run_on_ui_thread([owner, address] {
    auto opened = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(owner, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute's own convention: 32 or less is a failure.
    if (opened <= 32) log::warning("the browser could not be started for " + address);
  });
}

// For "text/html" the headers are Content-Type: text/html and Cache-Control: no-cache, parted by
// CRLF. With no-cache the engine must ask again before it reuses a stored copy, so a page file
// from an earlier build is not shown unasked.
std::wstring response_headers(const std::string& content_type) {
  // The module script only runs when served with a script type.
  return to_wide("Content-Type: " + content_type + "\r\nCache-Control: no-cache");
}

}  // namespace

// Wraps the function so that each call first turns the weak token into a strong one. The token is
// a shared pointer to a WebView pointer, hence the double dereference. Holding it keeps only the
// token alive, not the web view itself, which is enough because handlers and destructor share the
// window thread. A late call answers S_OK, as the engine has no use for an error then.
template <class Interface, class Function>
ComPtr<Interface> WebView::handler(REFIID id, Function function) {
  return make_handler<Interface>(
      id, [alive = std::weak_ptr<WebView*>(alive_), function](auto... args) -> HRESULT {
        auto self = alive.lock();
        if (!self) return S_OK;
        return function(**self, args...);
      });
}

// Failures found here reach the events before the constructor returns, so the owner must be ready
// for web_view_failed while it does not yet hold the finished object. Success is reported later,
// through environment_created, and needs the thread's message loop to run.
WebView::WebView(const std::string& user_data_folder, BridgeScript bridge_script,
                 WebViewEvents& events)
    : bridge_script_(std::move(bridge_script)), events_(events) {
  auto loader = load_loader();
  if (!loader) {
    failed_ = true;
    events_.web_view_failed({WebViewFailure::kOther, loader.error()});
    return;
  }
  loader_ = *loader;
  // GetProcAddress returns a generic function pointer; the step through void* keeps compilers from
  // warning about a cast between unlike function types.
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader_, kCreateEnvironment)));
  if (create == nullptr) {
    failed_ = true;
    events_.web_view_failed(
        {WebViewFailure::kOther, std::string(kLoaderName) + " has no " + kCreateEnvironment});
    return;
  }
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [](WebView& self, HRESULT outcome, ICoreWebView2Environment* environment) {
        return self.environment_created(outcome, environment);
      });
  // The first null picks the installed runtime instead of a fixed folder, the second takes the
  // default options. An immediate failure comes back here, a later one through the handler; both
  // end in fail.
  HRESULT outcome = create(nullptr, to_wide(user_data_folder).c_str(), nullptr, created.Get());
  if (FAILED(outcome)) fail(outcome, "creating the WebView2 environment");
}

HRESULT WebView::environment_created(HRESULT outcome, ICoreWebView2Environment* environment) {
  if (FAILED(outcome) || environment == nullptr) {
    // A success code with no environment is still a failure, so E_POINTER stands in for the
    // missing error code. The same is done for the controller and the view.
    fail(FAILED(outcome) ? outcome : E_POINTER, "creating the WebView2 environment");
    return S_OK;
  }
  environment_ = environment;
  CoTaskString version;
  if (SUCCEEDED(environment_->get_BrowserVersionString(version.receive())))
    engine_version_ = version.utf8();
  // Last, because the owner may call place from inside this event, and place needs environment_
  // while the bridge script needs engine_version_. An unreadable version leaves that string empty
  // and stops nothing.
  events_.engine_found();
  return S_OK;
}

WebView::~WebView() {
  // This is the only strong reference, so from here each handler's lock fails. It comes before
  // Close so that an event set off by closing finds no half-destroyed object.
  alive_.reset();
  // The control goes with its window; the engine shuts down once nothing uses it.
  if (controller_) controller_->Close();
}

// Does nothing before the environment has arrived or after a failure. The parent is kept because
// controller_created sizes the control to it and open_in_browser uses it as owner.
void WebView::place(HWND parent) {
  if (failed_ || !environment_) return;
  parent_ = parent;
  auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [](WebView& self, HRESULT result, ICoreWebView2Controller* controller) {
        return self.controller_created(result, controller);
      });
  if (HRESULT made = environment_->CreateCoreWebView2Controller(parent_, created.Get());
      FAILED(made)) {
    fail(made, "creating the WebView2 control");
  }
}

HRESULT WebView::controller_created(HRESULT outcome, ICoreWebView2Controller* controller) {
  if (FAILED(outcome) || controller == nullptr) {
    fail(FAILED(outcome) ? outcome : E_POINTER, "creating the WebView2 control");
    return S_OK;
  }
  controller_ = controller;
  if (HRESULT got = controller_->get_CoreWebView2(&view_); FAILED(got) || !view_) {
    fail(FAILED(got) ? got : E_POINTER, "reaching the WebView2 control");
    return S_OK;
  }
  // The order matters: handlers and the request filter must be in place before load_page, or the
  // first navigation would be neither judged nor served. The size is set before the control is
  // made visible, so it does not first show at a wrong size.
  configure();
  RECT client;
  ::GetClientRect(parent_, &client);
  fit(client);
  controller_->put_IsVisible(TRUE);
  load_page();
  return S_OK;
}

void WebView::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // Both follow the build switch: without ZELVANE_WEB_DEVELOPER_TOOLS they are FALSE, and
    // neither the tools nor the engine's own context menu is offered.
    settings->put_AreDevToolsEnabled(kDeveloperTools);
    settings->put_AreDefaultContextMenusEnabled(kDeveloperTools);
  }

  // Each add call writes over the same token, as no handler is removed singly; the handlers stay
  // registered as long as the control and fall silent through alive_.
  EventRegistrationToken token;
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return self.judge(args, true);
          })
          .Get(),
      &token);
  view_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return self.loaded(args);
          })
          .Get(),
      &token);
  view_->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return self.judge(args, false);
          })
          .Get(),
      &token);
  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return self.refuse_window(args);
          })
          .Get(),
      &token);
  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return self.receive(args);
          })
          .Get(),
      &token);
  view_->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return self.process_failed(args);
          })
          .Get(),
      &token);
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [](WebView& self, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return self.serve(args);
          })
          .Get(),
      &token);
  // WebResourceRequested is raised only for addresses that match a filter; without this one serve
  // would never be called.
  view_->AddWebResourceRequestedFilter(to_wide(shell::page_origin_pattern()).c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->AddScriptToExecuteOnDocumentCreated(to_wide(bridge_script_(engine_version_)).c_str(),
                                             nullptr);
}

// Several steps can fail one after another, but only the first is told. Nothing sets failed_ back,
// so another try takes a new WebView.
void WebView::fail(HRESULT outcome, const char* step) {
  if (failed_) return;
  failed_ = true;
  // ERROR_FILE_NOT_FOUND is 2, so the code compared here is 0x80070002. It gets its own kind so
  // that the owner can tell a missing runtime from other trouble.
  if (outcome == kNoRuntime) {
    events_.web_view_failed({WebViewFailure::kNoRuntime, "no WebView2 Runtime is installed"});
    return;
  }
  events_.web_view_failed(
      {WebViewFailure::kOther, std::string(step) + ": " + hresult_text(outcome)});
}

void WebView::load_page() {
  // Before the control exists this does nothing; controller_created loads the page itself.
  if (view_) view_->Navigate(to_wide(shell::page_address()).c_str());
}

// A message is dropped, not kept for later, when there is no control yet or another document is
// showing. A sender that must be heard waits for page_loaded.
void WebView::post(const std::string& text) {
  if (!view_) return;
  CoTaskString source;
  // Whatever the control shows now must be the page before it hears anything.
  if (FAILED(view_->get_Source(source.receive())) || !shell::is_on_page_origin(source.utf8()))
    return;
  view_->PostWebMessageAsString(to_wide(text).c_str());
}

// A size given before the control exists is lost without harm, since controller_created reads the
// parent's client area itself.
void WebView::fit(RECT bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Answers a request on the page's origin from the embedded assets. An address that yields no path,
// or a path with no asset, gets a 404, not silence: a request left without a response would go on
// to the network.
HRESULT WebView::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.receive())))
    return S_OK;
  std::string address = uri.utf8();
  std::optional<shell::PageAsset> asset;
  if (auto path = shell::path_on_page_origin(address)) asset = shell::load_page_asset(*path);

  int status = asset ? 200 : 404;
  const wchar_t* reason = asset ? L"OK" : L"Not Found";
  if (!asset) asset = shell::PageAsset{"text/plain", "Not Found"};
  ComPtr<IStream> content;
  // SHCreateMemStream copies the bytes and returns a reference that the caller owns. Attach takes
  // it over without counting it again; a plain assignment would leak the stream. A null result is
  // caught below.
  content.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                     static_cast<UINT>(asset->bytes.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!content || FAILED(environment_->CreateWebResourceResponse(
                      content.Get(), status, reason, response_headers(asset->content_type).c_str(),
                      &response))) {
    log::warning("the page's file " + address + " could not be answered");
    return S_OK;
  }
  args->put_Response(response.Get());
  return S_OK;
}

// Returning without Cancel lets the navigation go on, so each path that does not allow it must set
// Cancel. An address that cannot be read cannot be judged and is stopped too.
HRESULT WebView::judge(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame) {
  CoTaskString uri;
  BOOL user_initiated = FALSE;
  if (FAILED(args->get_Uri(uri.receive()))) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  args->get_IsUserInitiated(&user_initiated);
  std::string address = uri.utf8();
  // A user's click counts only in the main frame: there TRUE stays true, while the same click in a
  // subframe is passed on as false. The flag before it is false here and true in refuse_window.
  auto verdict = judge_navigation(page_origin(), address, false, main_frame && user_initiated);
  if (verdict == NavigationVerdict::kAllow) return S_OK;
  args->put_Cancel(TRUE);
  if (verdict == NavigationVerdict::kOpenInBrowser) {
    open_in_browser(parent_, address);
  } else {
    log::warning("the window refused to show " + address);
  }
  return S_OK;
}

HRESULT WebView::loaded(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  CoTaskString source;
  // A navigation that judge cancelled also completes, without success, and ends here.
  if (FAILED(args->get_IsSuccess(&success)) || !success) return S_OK;
  // Only once the document is there: a message posted before it reaches no
  // relay.
  if (SUCCEEDED(view_->get_Source(source.receive())) && shell::is_on_page_origin(source.utf8()))
    events_.page_loaded();
  return S_OK;
}

HRESULT WebView::refuse_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled without a new window given: the request opens nothing.
  args->put_Handled(TRUE);
  // Handled is already set, so even the early return below for an unreadable address opens no
  // window.
  CoTaskString uri;
  BOOL user_initiated = FALSE;
  if (FAILED(args->get_Uri(uri.receive()))) return S_OK;
  args->get_IsUserInitiated(&user_initiated);
  std::string address = uri.utf8();
  if (judge_navigation(page_origin(), address, true, user_initiated) ==
      NavigationVerdict::kOpenInBrowser)
    open_in_browser(parent_, address);
  else
    log::warning("the window refused to open a window for " + address);
  return S_OK;
}

HRESULT WebView::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskString source;
  CoTaskString text;
  if (FAILED(args->get_Source(source.receive()))) return S_OK;
  // Only text messages are requests; anything else is not the bridge's.
  if (FAILED(args->TryGetWebMessageAsString(text.receive()))) return S_OK;
  // The sender's address goes along with the text for the receiver to weigh; it is not compared
  // with the page's origin here.
  events_.page_message(source.utf8(), text.utf8());
  return S_OK;
}

// Only reports; nothing is reloaded here. After a lost web process the owner can call load_page on
// the same control, but after a lost browser process the environment and control held here are
// dead and a new WebView is needed.
HRESULT WebView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      log::warning("the page's web process failed");
      events_.web_process_failed(false);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      events_.page_unresponsive();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      log::warning("the web view's browser process ended");
      events_.web_process_failed(true);
      break;
    default:
      // Helper processes (GPU, frames, utilities) come back by themselves.
      log::info("a helper process of the web view failed; it restarts by itself");
      break;
  }
  return S_OK;
}

}  // namespace zelvane::shell_win32
