// A stand-in for WebView2Loader.dll, for testing zelvane.exe where no WebView2
// Runtime can be installed. It implements the part of the SDK's interfaces the
// shell uses, on the window thread as the real engine does, and:
//   - records what the shell does (navigations and their verdicts, injected
//     scripts, posted messages, served files) as JSON lines in the file named
//     by ZELVANE_STAND_IN_RECORD;
//   - takes orders from the test driver as WM_COPYDATA JSON sent to its view
//     window (class "ZelvaneStandInView", a child of window "main"): "post" a
//     page message, "navigate" as the page would, open a "new-window",
//     "request" a file, "fail" the web process (a browser process that ended
//     keeps its view, which "post-from-gone" then makes post as its page);
//   - fails the environment's or the controller's creation when
//     ZELVANE_STAND_IN_FAIL says so, and records when each completion handler
//     has returned.
// Everything else answers E_NOTIMPL.

#include <windows.h>

#include <WebView2.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in_protocol.hpp"

namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

// Null gives an empty string, so optional arguments of the interfaces can be passed straight in.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  // A length of -1 makes the call count the terminating NUL as well: "ab" gives 3, and the string
  // is made 2 long. The second call then writes its NUL over the string's own terminator, which
  // changes nothing.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8, with the same counting of the NUL. The text is read as a C string, so it
// ends at the first NUL inside it.
std::wstring wide(const std::string& text) {
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// A string the caller frees with CoTaskMemFree, as the SDK's getters return.
HRESULT give(const std::string& text, LPWSTR* out) {
  // Room is needed for the terminator too: "ab" takes (2 + 1) * 2 = 6 bytes. When the allocation
  // fails, the caller gets a null pointer along with E_OUTOFMEMORY.
  std::wstring w = wide(text);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  ::memcpy(*out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

// Gives the caller its own reference to `object` (nothing when there is none).
template <class Held, class Interface>
HRESULT hand_out(const ComPtr<Held>& object, Interface** out) {
  *out = object.Get();
  // The caller releases what it receives, so without this the object would lose a reference it
  // still needs.
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

// The variable's value, of whatever length; empty when it is not set.
std::wstring environment_variable(const wchar_t* name) {
  // With no buffer the call returns the size including the NUL, with a large enough one the length
  // without it. For "abc" that is 4 and then 3, and the resize drops the extra character.
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  // A result that is not below `size` means the value grew between the two calls and was not
  // copied; it then counts as empty.
  value.resize(length < size ? length : 0);
  return value;
}

// Opens, appends and closes for each entry, so a finished line is in the file when this returns
// and the driver can read it while the shell is still running. Without the variable, or when the
// file cannot be opened, nothing is recorded.
void record(json entry) {
  std::wstring path = environment_variable(zelvane::stand_in::kRecordVariable);
  if (path.empty()) return;
  FILE* file = ::_wfopen(path.c_str(), L"ab");
  if (file == nullptr) return;
  // An indent of -1 keeps the entry on one line, and line breaks inside strings are escaped, so
  // one line is always one entry. The `replace` handler puts U+FFFD for invalid UTF-8, where the
  // default would throw out of a COM method.
  std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

// Reference counting and QueryInterface for one interface.
template <class Interface>
class Object : public Interface {
 public:
  // `id` is the one interface, besides IUnknown, that QueryInterface will answer for.
  explicit Object(REFIID id) : id_(id) {}
  // Release deletes through this base class, so the destructor must be virtual for the members of
  // the derived class to be destroyed.
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // Only an exact match counts. A query for a later interface, such as ICoreWebView2_2, gets
    // null and E_NOINTERFACE.
    if (id == id_ || id == IID_IUnknown) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  IID id_;
  // Starts at 1 for the reference of whoever creates the object; `make` takes that one over.
  ULONG references_ = 1;  // window thread only
};

// Attach takes over the reference the object is born with. Assigning the raw pointer would add a
// second one that nobody releases, and the object would never be destroyed.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// Answers E_NOTIMPL and leaves output parameters untouched. The parameter list is variadic so that
// its commas can pass through the macro.
#define UNUSED_METHOD(name, ...)                         \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
    return E_NOTIMPL;                                    \
  }

// --- event arguments -------------------------------------------------------

class MessageArgs : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : Object(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return give(source_, value); }
  // The text as a JSON string, in quotes and with escapes: a"b becomes "a\"b".
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return give(json(text_).dump(), value);
  }
  // Messages made here are always strings, so this has no case for a message of another type.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    return give(text_, value);
  }

 private:
  std::string source_, text_;
};

// Carries the question to the handler and its answer back: the handler calls put_Cancel while it
// runs, and the view reads `cancelled` right after Invoke returns. A handler that does nothing
// lets the navigation through.
class NavigationArgs : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::string uri, bool user)
      : Object(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = FALSE;
    return S_OK;
  }
  UNUSED_METHOD(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  UNUSED_METHOD(get_NavigationId, UINT64*)
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL cancel_ = FALSE;
};

// Always reports success. A refused navigation ends before one of these is made.
class NavigationCompletedArgs : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs() : Object(IID_ICoreWebView2NavigationCompletedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
  UNUSED_METHOD(get_NavigationId, UINT64*)
};

class NewWindowArgs : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri)
      : Object(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Only whether a window was given matters here, so no reference to it is kept. Together with
    // `handled_` it decides the outcome: handled without a window opens nothing, while handled
    // with one, or not handled at all, counts as opened.
    given_window_ = window != nullptr;
    return S_OK;
  }
  UNUSED_METHOD(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = FALSE;
    return S_OK;
  }
  UNUSED_METHOD(GetDeferral, ICoreWebView2Deferral**)
  UNUSED_METHOD(get_WindowFeatures, ICoreWebView2WindowFeatures**)
  // A new window opens unless the request was handled without one.
  bool opened() const { return !handled_ || given_window_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
  bool given_window_ = false;
};

class ProcessFailedArgs : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Always a GET without content; asking for the content or the headers gives E_NOTIMPL.
class Request : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri)
      : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  UNUSED_METHOD(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  UNUSED_METHOD(put_Method, LPCWSTR)
  UNUSED_METHOD(get_Content, IStream**)
  UNUSED_METHOD(put_Content, IStream*)
  UNUSED_METHOD(get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  std::string uri_;
};

class Response : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // `content` may be null, for a response without a body. Otherwise the ComPtr member takes its
  // own reference, so the stream lives as long as the response.
  Response(IStream* content, int status, std::string headers)
      : Object(IID_ICoreWebView2WebResourceResponse),
        content_(content),
        status_(status),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return hand_out(content_, content);
  }
  UNUSED_METHOD(put_Content, IStream*)
  UNUSED_METHOD(get_Headers, ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  UNUSED_METHOD(put_StatusCode, int)
  UNUSED_METHOD(get_ReasonPhrase, LPWSTR*)
  UNUSED_METHOD(put_ReasonPhrase, LPCWSTR)

  json describe() const {
    std::string body;
    if (content_) {
      char buffer[4096];
      ULONG read = 0;
      LARGE_INTEGER start{};
      // The stream's position is wherever its last user left it, perhaps at the end after writing,
      // so reading starts with a rewind.
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      // Reading at the end of a stream is not a failure: the call succeeds with no bytes read.
      // Both conditions are needed, or the loop would never finish.
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0)
        body.append(buffer, read);
    }
    // These keys are merged into the "served" entry of the request, so they must not clash with
    // its own: kind, uri and by.
    return {{"status", status_}, {"headers", headers_}, {"body", body}};
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::string headers_;
};

class ResourceArgs : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri)
      : Object(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return hand_out(request_, request);
  }
  // Gives null with S_OK until a response has been put.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return hand_out(response_, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The cast relies on the response coming from CreateWebResourceResponse, which makes a
    // Response. The view later calls `describe` on it, which no interface of the SDK offers.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  UNUSED_METHOD(GetDeferral, ICoreWebView2Deferral**)
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Null when the handler left the request unanswered; the reference stays with this object.
  Response* response() const { return response_.Get(); }

 private:
  ComPtr<Request> request_;
  ComPtr<Response> response_;
};

// --- settings ----------------------------------------------------------------

class Settings : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object(IID_ICoreWebView2Settings) {}
// Defines the getter and setter of one boolean setting, with its name as the key. A setting the
// shell has not touched reads as TRUE, and each put is recorded even when it changes nothing.
#define RECORDED_SETTING(name)                                                 \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                 \
    *value = values_.value(#name, true);                                       \
    return S_OK;                                                               \
  }                                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                  \
    values_[#name] = value != FALSE;                                           \
    record({{"kind", "setting"}, {"name", #name}, {"value", value != FALSE}}); \
    return S_OK;                                                               \
  }
  RECORDED_SETTING(IsScriptEnabled)
  RECORDED_SETTING(IsWebMessageEnabled)
  RECORDED_SETTING(AreDefaultScriptDialogsEnabled)
  RECORDED_SETTING(IsStatusBarEnabled)
  RECORDED_SETTING(AreDevToolsEnabled)
  RECORDED_SETTING(AreDefaultContextMenusEnabled)
  RECORDED_SETTING(AreHostObjectsAllowed)
  RECORDED_SETTING(IsZoomControlEnabled)
  RECORDED_SETTING(IsBuiltInErrorPageEnabled)
#undef RECORDED_SETTING

 private:
  // Must start as an object: `value` throws on a JSON null, which is what a default-made json
  // would be.
  json values_ = json::object();
};

// --- the view ------------------------------------------------------------------

class View : public Object<ICoreWebView2> {
 public:
  View() : Object(IID_ICoreWebView2) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return hand_out(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // This entry shows that the shell made the call; the "navigation" entry that follows shows
    // what its own handler decided about it.
    record({{"kind", "navigate"}, {"uri", utf8(uri)}});
    // The shell's own navigations pass through the same question as the page's, marked as not
    // started by the user. All of it, the completed event included, happens before Navigate
    // returns.
    navigate(utf8(uri), false);
    return S_OK;
  }
  UNUSED_METHOD(NavigateToString, LPCWSTR)
#define HANDLED_EVENT(name, Handler, member)                                                       \
  HRESULT STDMETHODCALLTYPE add_##name(Handler* handler, EventRegistrationToken* token) override { \
    member = handler;                                                                              \
    token->value = 1;                                                                              \
    return S_OK;                                                                                   \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override {                       \
    member.Reset();                                                                                \
    return S_OK;                                                                                   \
  }
#define IGNORED_EVENT(name, Handler)                                                       \
  HRESULT STDMETHODCALLTYPE add_##name(Handler*, EventRegistrationToken* token) override { \
    token->value = 1;                                                                      \
    return S_OK;                                                                           \
  }                                                                                        \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override {               \
    return S_OK;                                                                           \
  }
  HANDLED_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigating_)
  IGNORED_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  IGNORED_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  IGNORED_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  HANDLED_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  HANDLED_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                frame_navigating_)
  IGNORED_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  IGNORED_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  IGNORED_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  HANDLED_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // The script is only recorded; there is no page to run it in.
    record({{"kind", "script"}, {"text", utf8(script)}});
    // The handler runs before this method returns, and each script gets the same id.
    if (done != nullptr) done->Invoke(S_OK, L"1");
    return S_OK;
  }
  UNUSED_METHOD(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  UNUSED_METHOD(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  UNUSED_METHOD(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                ICoreWebView2CapturePreviewCompletedHandler*)
  UNUSED_METHOD(Reload)
  UNUSED_METHOD(PostWebMessageAsJson, LPCWSTR)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    // `source_` is the page shown at this moment, so the entry tells which page the message would
    // have reached.
    record({{"kind", "posted"}, {"to", source_}, {"message", utf8(message)}});
    return S_OK;
  }
  HANDLED_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  UNUSED_METHOD(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  UNUSED_METHOD(get_BrowserProcessId, UINT32*)
  UNUSED_METHOD(get_CanGoBack, BOOL*)
  UNUSED_METHOD(get_CanGoForward, BOOL*)
  UNUSED_METHOD(GoBack)
  UNUSED_METHOD(GoForward)
  UNUSED_METHOD(GetDevToolsProtocolEventReceiver, LPCWSTR,
                ICoreWebView2DevToolsProtocolEventReceiver**)
  UNUSED_METHOD(Stop)
  HANDLED_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  IGNORED_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  UNUSED_METHOD(get_DocumentTitle, LPWSTR*)
  UNUSED_METHOD(AddHostObjectToScript, LPCWSTR, VARIANT*)
  UNUSED_METHOD(RemoveHostObjectFromScript, LPCWSTR)
  UNUSED_METHOD(OpenDevToolsWindow)
  IGNORED_EVENT(ContainsFullScreenElementChanged,
                ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  UNUSED_METHOD(get_ContainsFullScreenElement, BOOL*)
  HANDLED_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resources_)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    // Filters are kept as prefixes: "scheme:*" is stored as "scheme:". Only a star at the end is
    // understood; one elsewhere would be compared as an ordinary character. The resource context
    // is ignored, so a filter holds for each kind of request.
    std::string pattern = utf8(uri);
    if (!pattern.empty() && pattern.back() == '*') pattern.pop_back();
    filters_.push_back(pattern);
    record({{"kind", "filter"}, {"uri", utf8(uri)}});
    return S_OK;
  }
  UNUSED_METHOD(RemoveWebResourceRequestedFilter, const LPCWSTR,
                const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  IGNORED_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
#undef HANDLED_EVENT
#undef IGNORED_EVENT

  // A navigation of the top document to `uri`: asked for first, then loaded
  // (its document requested, then its load completed) unless refused.
  void navigate(const std::string& uri, bool user) {
    auto args = make<NavigationArgs>(uri, user);
    // Without a handler nobody can refuse, and the navigation goes on.
    if (navigating_) navigating_->Invoke(this, args.Get());
    record({{"kind", "navigation"}, {"uri", uri}, {"cancelled", args->cancelled()}});
    // A refused navigation leaves `source_` at the page already shown, requests nothing and raises
    // no completed event.
    if (args->cancelled()) return;
    // Set before the request and the completed event, so that a message the shell posts from
    // either handler is recorded as sent to the new page.
    source_ = uri;
    request(uri);
    // Written before the completed handler runs, so whatever that handler causes comes after it in
    // the record.
    record({{"kind", "loaded"}, {"uri", uri}});
    // The temporary lives until the end of this statement, which covers the whole call. A handler
    // that wants the arguments for longer has to add a reference.
    if (completed_) completed_->Invoke(this, make<NavigationCompletedArgs>().Get());
  }

  // Only asks and records the verdict. A frame does not change `source_`, and nothing is requested
  // for it even when it is allowed.
  void navigate_frame(const std::string& uri) {
    auto args = make<NavigationArgs>(uri, false);
    if (frame_navigating_) frame_navigating_->Invoke(this, args.Get());
    record({{"kind", "frame-navigation"}, {"uri", uri}, {"cancelled", args->cancelled()}});
  }

  void open_window(const std::string& uri) {
    auto args = make<NewWindowArgs>(uri);
    // Without a handler the arguments keep their defaults, and the window is recorded as opened.
    if (new_windows_) new_windows_->Invoke(this, args.Get());
    record({{"kind", "new-window"}, {"uri", uri}, {"opened", args->opened()}});
  }

  // A request the filters catch goes to the shell; anything else would go
  // to the network, which is recorded as such.
  void request(const std::string& uri) {
    bool filtered = false;
    // `rfind` with position 0 tests only the start of the URI. One matching filter is enough.
    for (const auto& prefix : filters_)
      filtered = filtered || uri.rfind(prefix, 0) == 0;
    // A matching filter is not enough by itself: with no handler registered the request is
    // recorded as going to the network too.
    if (!filtered || !resources_) {
      record({{"kind", "served"}, {"uri", uri}, {"by", "network"}});
      return;
    }
    auto args = make<ResourceArgs>(uri);
    // The response must be set before the handler returns, since GetDeferral is not implemented
    // and the result is read straight away.
    resources_->Invoke(this, args.Get());
    json entry = {{"kind", "served"}, {"uri", uri}, {"by", "shell"}};
    // When the handler set no response, the entry stays without status, headers and body, which
    // tells the two cases apart.
    if (args->response() != nullptr) entry.update(args->response()->describe());
    record(entry);
  }

  // `source` is whatever the driver says and need not be the page shown, so a message from a
  // foreign page can be tried without navigating there.
  void post_from_page(const std::string& source, const std::string& text) {
    auto args = make<MessageArgs>(source, text);
    if (messages_) messages_->Invoke(this, args.Get());
  }

  // Defined after `gone_views`, which it uses and which itself needs this class.
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

 private:
  // One object for the life of the view, so values put through one get_Settings call are seen
  // through the next.
  ComPtr<Settings> settings_ = make<Settings>();
  std::string source_ = "about:blank";
  std::vector<std::string> filters_;
  // There is one place for each event: adding a second handler replaces the first, and removing
  // drops the current one whatever token is passed. An event whose place is empty is skipped.
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigating_, frame_navigating_;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resources_;
};

// Views whose browser process "ended", kept with the handlers the shell gave
// them, as a real engine's late events would be; window thread only.
std::vector<ComPtr<View>> gone_views;

void View::fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // The vector takes its own reference, so the view survives the shell letting go of it. This has
  // to come before the handler is called, because the shell may drop the controller in there.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) gone_views.push_back(this);
  auto args = make<ProcessFailedArgs>(kind);
  if (process_failed_) process_failed_->Invoke(this, args.Get());
}

// Whether ZELVANE_STAND_IN_FAIL names `step`.
bool told_to_fail(const wchar_t* step) {
  // The whole value must equal the step, so one run can fail the environment or the controller,
  // not both. An unset variable reads as empty and fails neither.
  return environment_variable(zelvane::stand_in::kFailVariable) == step;
}

// Carries the driver's orders to the view, on the window thread.
LRESULT CALLBACK view_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer is set only after CreateWindowExW has returned, so the messages sent during
  // creation find null here and get the default treatment.
  auto* view = reinterpret_cast<View*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != WM_COPYDATA || view == nullptr)
    return ::DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  // The length comes from `cbData`, so the sender needs no terminating NUL. Parsing is told not to
  // throw: malformed text gives a discarded value, which is not an object and is answered with 0
  // below.
  auto order = json::parse(std::string(static_cast<const char*>(data->lpData), data->cbData),
                           nullptr, false);
  if (!order.is_object()) return 0;
  std::string what = order.value("do", "");
  // A missing field falls back to a default: empty text, not started by the user, or kind 0, which
  // is the ended browser process.
  if (what == "post")
    view->post_from_page(order.value("source", ""), order.value("message", ""));
  else if (what == "navigate")
    view->navigate(order.value("uri", ""), order.value("user", false));
  else if (what == "navigate-frame")
    view->navigate_frame(order.value("uri", ""));
  else if (what == "new-window")
    view->open_window(order.value("uri", ""));
  else if (what == "request")
    view->request(order.value("uri", ""));
  else if (what == "fail")
    view->fail(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(order.value("kind", 0)));
  else if (what == "post-from-gone" && !gone_views.empty())
    gone_views.back()->post_from_page(order.value("source", ""), order.value("message", ""));
  else
    return 0;
  // 1 tells the sender that the order was carried out; 0 means it was malformed, unknown, or had
  // no gone view to act on. The handlers have run by now, so what they recorded directly is in the
  // file when the sender's SendMessage returns.
  return 1;
}

class Controller : public Object<ICoreWebView2Controller> {
 public:
  // The view is made before the window, whose user data then points at it without holding a
  // reference.
  explicit Controller(HWND parent) : Object(IID_ICoreWebView2Controller), view_(make<View>()) {
    // A window class can be registered only once per module, so a static initialiser does it for
    // the first controller and later ones reuse it.
    static bool registered = [] {
      WNDCLASSW view_class{};
      view_class.lpfnWndProc = view_window_procedure;
      // Null names the module of the running program, not this DLL. CreateWindowExW below passes
      // the same one, so that it finds the class.
      view_class.hInstance = ::GetModuleHandleW(nullptr);
      view_class.lpszClassName = zelvane::stand_in::kViewWindowClass;
      return ::RegisterClassW(&view_class) != 0;
    }();
    (void)registered;
    // The window starts hidden and with no size; put_Bounds and put_IsVisible change that. It
    // exists either way, so the driver can find it and send orders.
    window_ = ::CreateWindowExW(0, zelvane::stand_in::kViewWindowClass, L"", WS_CHILD, 0, 0, 0, 0,
                                parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view_.Get()));
  }
  // Runs before `view_` is released, so the window and its plain pointer to the view are gone
  // first. A controller the shell has closed already is left alone.
  ~Controller() override { Close(); }

  UNUSED_METHOD(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    ::ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  UNUSED_METHOD(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    ::MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, FALSE);
    return S_OK;
  }
  UNUSED_METHOD(get_ZoomFactor, double*)
  UNUSED_METHOD(put_ZoomFactor, double)
  UNUSED_METHOD(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*,
                EventRegistrationToken*)
  UNUSED_METHOD(remove_ZoomFactorChanged, EventRegistrationToken)
  UNUSED_METHOD(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  UNUSED_METHOD(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
                EventRegistrationToken*)
  UNUSED_METHOD(remove_MoveFocusRequested, EventRegistrationToken)
  UNUSED_METHOD(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  UNUSED_METHOD(remove_GotFocus, EventRegistrationToken)
  UNUSED_METHOD(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  UNUSED_METHOD(remove_LostFocus, EventRegistrationToken)
  UNUSED_METHOD(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
                EventRegistrationToken*)
  UNUSED_METHOD(remove_AcceleratorKeyPressed, EventRegistrationToken)
  UNUSED_METHOD(get_ParentWindow, HWND*)
  UNUSED_METHOD(put_ParentWindow, HWND)
  UNUSED_METHOD(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    if (window_ != nullptr) {
      // Recorded once for each controller, however often Close is called, because `window_` is
      // null from then on.
      record({{"kind", "closed"}});
      ::DestroyWindow(window_);
      window_ = nullptr;
    }
    return S_OK;
  }
  // The view is not tied to the window, so it can still be fetched after Close.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    return hand_out(view_, view);
  }

 private:
  // The shell can hold its own reference to the view, which may therefore outlive this controller.
  ComPtr<View> view_;
  HWND window_ = nullptr;
};

class Environment : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Holds the handler for the whole call, so it cannot disappear while its own Invoke is
    // running.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    if (told_to_fail(L"controller")) {
      done->Invoke(E_FAIL, nullptr);
    } else {
      // This reference ends with the block. A handler that keeps the controller must add its own;
      // otherwise the controller is destroyed here, and "closed" appears in the record before
      // "handler-returned".
      auto controller = make<Controller>(parent);
      done->Invoke(S_OK, controller.Get());
    }
    // Written only once the handler is back, so entries made while it ran stand before this one.
    record({{"kind", "handler-returned"}, {"of", "controller"}});
    return S_OK;
  }
  // The reason phrase is ignored and null headers become empty text. Detach passes the only
  // reference to the caller, who has to release it.
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    *response = make<Response>(content, status, utf8(headers)).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return give(zelvane::stand_in::kEngineVersion, version);
  }
  UNUSED_METHOD(add_NewBrowserVersionAvailable,
                ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*)
  UNUSED_METHOD(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

}  // namespace

// The entry point, exported without C++ name mangling so that it is found under its plain name.
// The browser folder and the options are ignored. The handler runs before the function returns.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Comes before the test for failure, so the folder is on record even when the creation is made
  // to fail.
  record({{"kind", "environment"}, {"userDataFolder", utf8(user_data_folder)}});
  // The failure is reported through the handler alone; the function itself still returns S_OK, as
  // when a creation fails after it was started.
  if (told_to_fail(L"environment")) {
    handler->Invoke(E_FAIL, nullptr);
  } else {
    // As with the controller, the handler must add a reference to keep the environment beyond its
    // own call.
    auto environment = make<Environment>();
    handler->Invoke(S_OK, environment.Get());
  }
  record({{"kind", "handler-returned"}, {"of", "environment"}});
  return S_OK;
}
