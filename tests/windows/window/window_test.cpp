// The real zelvane.exe under Wine: with the stand-in loader beside it (the
// page's side played by the test, through the stand-in) and the fake agent,
// and with the SDK's own loader and no WebView2 Runtime.

#include <windows.h>

#include <WebView2.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "shell_win32/instance_names.hpp"
#include "stand_in_protocol.hpp"
#include "support/test_support.hpp"
#include "wide_text_win32.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::from_wide;
using platform::to_wide;

// Far beyond what any step takes on a loaded machine; only a fault reaches it.
constexpr auto kStepLimit = 60s;
constexpr auto kRecheckPause = 50ms;
constexpr const char* kPageOrigin = "https://zelvane.invalid";
constexpr const char* kPageAddress = "https://zelvane.invalid/";
constexpr const wchar_t* kMainWindowClass = L"ZelvaneMainWindow";

std::string bin_folder() {
  return *platform::parent_directory(*platform::current_executable_path());
}

// Waits until `ready` holds, at most kStepLimit. Whether it did.
bool eventually(const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + kStepLimit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kRecheckPause);
  }
  return true;
}

// The windows of process `pid` whose class is `window_class`, top-level.
std::vector<HWND> windows_of(DWORD pid, const wchar_t* window_class) {
  struct Search {
    DWORD pid;
    const wchar_t* window_class;
    std::vector<HWND> found;
  } search{pid, window_class, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[128];
        if (owner == s->pid && ::GetClassNameW(window, name, 128) &&
            (s->window_class == nullptr || std::wstring(name) == s->window_class)) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Every text in `window` and its children, one after another.
std::string texts_in(HWND window) {
  std::string all;
  auto add = [](HWND child, LPARAM data) -> BOOL {
    wchar_t text[1024];
    if (::GetWindowTextW(child, text, 1024) > 0)
      *reinterpret_cast<std::string*>(data) += from_wide(text) + "\n";
    return TRUE;
  };
  add(window, reinterpret_cast<LPARAM>(&all));
  ::EnumChildWindows(window, add, reinterpret_cast<LPARAM>(&all));
  return all;
}

// A shown dialog (#32770) of process `pid`, waited for; null when none came.
HWND wait_for_dialog(DWORD pid) {
  HWND dialog = nullptr;
  eventually([&] {
    for (HWND window : windows_of(pid, L"#32770")) {
      if (::IsWindowVisible(window)) dialog = window;
    }
    return dialog != nullptr;
  });
  return dialog;
}

// One run of zelvane.exe.
class Zelvane {
 public:
  explicit Zelvane(const std::string& executable) {
    std::wstring line = L"\"" + to_wide(executable) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &started)) {
      ::CloseHandle(started.hThread);
      process_ = started.hProcess;
      pid_ = started.dwProcessId;
    }
  }
  Zelvane(const Zelvane&) = delete;
  Zelvane& operator=(const Zelvane&) = delete;
  ~Zelvane() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }

  HWND main_window() {
    HWND found = nullptr;
    eventually([&] {
      auto windows = windows_of(pid_, kMainWindowClass);
      found = windows.empty() ? nullptr : windows.front();
      return found != nullptr;
    });
    return found;
  }

  // Sends the stand-in one order. Whether it took it.
  bool order(const json& what) {
    HWND view = nullptr;
    if (!eventually([&] {
          view = ::FindWindowExW(main_window(), nullptr, stand_in::kViewWindowClass, nullptr);
          return view != nullptr;
        })) {
      return false;
    }
    std::string text = what.dump();
    COPYDATASTRUCT data{0, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR taken = 0;
    return ::SendMessageTimeoutW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                 SMTO_ABORTIFHUNG, 60000, &taken) &&
           taken == 1;
  }

  // The page at `source` posts `message`.
  bool post(const json& message, const std::string& source = kPageAddress) {
    return order({{"do", "post"}, {"source", source}, {"message", message.dump()}});
  }

  bool invoke(const std::string& id, const std::string& command, json args = json::object()) {
    return post({{"kind", "invoke"}, {"id", id}, {"command", command}, {"args", args}});
  }

  // Ends like a user closing the window. The exit code, or -1 when it did
  // not end.
  int close() {
    ::PostMessageW(main_window(), WM_CLOSE, 0, 0);
    return exit_code();
  }

  int exit_code() {
    if (::WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// zelvane.exe beside the stand-in loader, the fake agent as its agent, and a
// record of what the stand-in saw.
class WindowShell : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_preferences();
    testing::set_environment_variable("AGENT_BINARY_PATH", testing::FakeAgent::binary());
    use_record("stand-in.jsonl");
    agent_.set_scenario({{"configured", true}, {"run", {{"connectAfterMs", 0}}}});
  }

  // Where the runs started from now on record, a file of `name` in the
  // test's folder.
  void use_record(const std::string& name) {
    record_file_ = dir_.file(name);
    ::SetEnvironmentVariableW(stand_in::kRecordVariable, to_wide(record_file_).c_str());
  }

  static std::string stand_in_executable() { return bin_folder() + "\\..\\stand-in\\zelvane.exe"; }

  // Preferences live in the prefix's roaming folder, shared by every run.
  static void clear_preferences() {
    PWSTR roaming = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(roaming) / L"com.quorlin.zelvane", ignored);
    }
    ::CoTaskMemFree(roaming);
  }

  std::vector<json> records() const {
    std::vector<json> all;
    std::istringstream lines(testing::read_text(record_file_));
    for (std::string line; std::getline(lines, line);)
      all.push_back(json::parse(line, nullptr, false));
    return all;
  }

  // The first record `matches` accepts, waited for; null when none came.
  json wait_for_record(const std::function<bool(const json&)>& matches) {
    json found;
    eventually([&] {
      for (const auto& entry : records()) {
        if (matches(entry)) {
          found = entry;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The message posted to the page that answers request `id`.
  json wait_for_answer(const std::string& id) {
    json posted = wait_for_record([&](const json& entry) {
      return entry["kind"] == "posted" &&
             json::parse(entry["message"].get<std::string>())["id"] == id;
    });
    return posted.is_null() ? posted : json::parse(posted["message"].get<std::string>());
  }

  std::vector<std::string> answered_ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : records()) {
      if (entry["kind"] != "posted") continue;
      auto message = json::parse(entry["message"].get<std::string>());
      if (message["kind"] == "answer") ids.push_back(message["id"]);
    }
    return ids;
  }

  // Starts zelvane.exe and waits until its page has loaded.
  void open(Zelvane& app) {
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(wait_for_record([](const json& entry) {
                   return entry["kind"] == "served" && entry["uri"] == kPageAddress;
                 }).is_null())
        << "the page was never loaded";
  }

  testing::TempDir dir_;
  std::string record_file_;
  testing::FakeAgent agent_;
};

TEST_F(WindowShell, ServesTheEmbeddedPageOnItsOwnOriginOnly) {
  Zelvane app(stand_in_executable());
  open(app);
  auto page = wait_for_record(
      [](const json& entry) { return entry["kind"] == "served" && entry["uri"] == kPageAddress; });
  EXPECT_EQ(page["status"], 200);
  EXPECT_NE(page["headers"].get<std::string>().find("Content-Type: text/html"), std::string::npos);
  EXPECT_EQ(page["body"], testing::read_text(std::string(ZELVANE_PAGE_DIST) + "\\index.html"));

  // Every file the page names comes out as the page's build wrote it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZELVANE_PAGE_DIST)) {
    if (!entry.is_regular_file()) continue;
    auto key = "/" + entry.path().lexically_relative(ZELVANE_PAGE_DIST).generic_string();
    std::string uri = kPageOrigin + key;
    ASSERT_TRUE(app.order({{"do", "request"}, {"uri", uri + "?v=1"}}));
    auto served = wait_for_record(
        [&](const json& e) { return e["kind"] == "served" && e["uri"] == uri + "?v=1"; });
    EXPECT_EQ(served["status"], 200) << key;
    EXPECT_EQ(served["body"], testing::read_text(entry.path().string())) << key;
    if (key.ends_with(".js")) {
      EXPECT_NE(served["headers"].get<std::string>().find("text/javascript"), std::string::npos);
    }
    if (key.ends_with(".css")) {
      EXPECT_NE(served["headers"].get<std::string>().find("text/css"), std::string::npos);
    }
  }

  ASSERT_TRUE(app.order({{"do", "request"}, {"uri", std::string(kPageOrigin) + "/missing.js"}}));
  auto missing = wait_for_record([](const json& e) {
    return e["kind"] == "served" && e["uri"].get<std::string>().ends_with("/missing.js");
  });
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, InjectsTheBridgeAndSwitchesOffWhatThePageMustNotHave) {
  Zelvane app(stand_in_executable());
  open(app);
  auto script = wait_for_record([](const json& e) { return e["kind"] == "script"; });
  EXPECT_NE(script["text"].get<std::string>().find("zelvaneBridge"), std::string::npos);
  EXPECT_NE(script["text"].get<std::string>().find("chrome.webview"), std::string::npos);
  for (const char* off :
       {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "AreHostObjectsAllowed"}) {
    auto setting =
        wait_for_record([&](const json& e) { return e["kind"] == "setting" && e["name"] == off; });
    EXPECT_EQ(setting["value"], false) << off;
  }
  auto environment = wait_for_record([](const json& e) { return e["kind"] == "environment"; });
  EXPECT_TRUE(environment["userDataFolder"].get<std::string>().ends_with(
      "\\AppData\\Local\\com.quorlin.zelvane"))
      << environment["userDataFolder"];
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, BootstrapStatusIsAnsweredAndStatusEventsReachThePage) {
  Zelvane app(stand_in_executable());
  open(app);
  ASSERT_TRUE(app.invoke("t:1", "bootstrap_status"));
  auto answer = wait_for_answer("t:1");
  ASSERT_TRUE(answer.is_object()) << "no answer";
  ASSERT_EQ(answer["ok"], true) << answer;
  auto status = json::parse(answer["value"].get<std::string>());
  EXPECT_EQ(status["phase"], "disconnected");
  EXPECT_EQ(status["configured"], true);

  auto event = wait_for_record([](const json& e) {
    if (e["kind"] != "posted") return false;
    auto message = json::parse(e["message"].get<std::string>());
    return message["kind"] == "event" && message["event"] == "connection-status";
  });
  ASSERT_FALSE(event.is_null()) << "no status event reached the page";
  EXPECT_EQ(event["to"], kPageAddress);

  ASSERT_TRUE(app.invoke("t:2", "no_such_command"));
  EXPECT_EQ(wait_for_answer("t:2")["ok"], false);
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, APageLoadedAgainGetsTheLatestStatusWithoutAsking) {
  Zelvane app(stand_in_executable());
  open(app);
  // The status payloads posted to the page, each after how many page loads.
  struct Posted {
    size_t loads;
    std::string payload;
  };
  auto statuses = [&] {
    std::vector<Posted> found;
    size_t loads = 0;
    for (const auto& e : records()) {
      loads += e["kind"] == "loaded";
      if (e["kind"] != "posted") continue;
      auto message = json::parse(e["message"].get<std::string>());
      if (message["kind"] == "event" && message["event"] == "connection-status")
        found.push_back({loads, message["payload"]});
    }
    return found;
  };
  ASSERT_TRUE(eventually([&] { return !statuses().empty(); })) << "no status reached the page";

  // The page's process fails and the page loads again; nothing changed, so
  // only the load brings the status.
  ASSERT_TRUE(app.order(
      {{"do", "fail"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}}));
  ASSERT_TRUE(eventually([&] { return statuses().back().loads == 2; }))
      << "the page loaded again heard no status";
  // What it heard is the latest the first load had.
  std::string before, after;
  for (const auto& posted : statuses()) {
    if (posted.loads == 1) before = posted.payload;
    if (posted.loads == 2 && after.empty()) after = posted.payload;
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, MessagesFromAnyOtherOriginAreRefused) {
  Zelvane app(stand_in_executable());
  open(app);
  const std::vector<std::string> foreign = {"https://evil.example/",
                                            "https://zelvane.invalid.evil.example/",
                                            "https://zelvane.invalid@evil.example/",
                                            "http://zelvane.invalid/",
                                            "about:blank",
                                            "zelvane://localhost/"};
  for (size_t i = 0; i < foreign.size(); ++i) {
    ASSERT_TRUE(app.post({{"kind", "invoke"},
                          {"id", "foreign:" + std::to_string(i)},
                          {"command", "stop_connection"}},
                         foreign[i]));
  }
  // Requests are taken in order: once this one is answered, every earlier
  // one has been dealt with.
  ASSERT_TRUE(app.invoke("own", "get_connection_status"));
  ASSERT_TRUE(wait_for_answer("own").is_object());
  EXPECT_EQ(answered_ids(), std::vector<std::string>{"own"});
  EXPECT_EQ(agent_.count("run"), 0u);
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, NavigationsAndNewWindowsAwayFromThePageAreRefused) {
  Zelvane app(stand_in_executable());
  open(app);
  struct Case {
    std::string uri;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", true},          {"file:///C:/windows/win.ini", true},
      {"zelvane://localhost/", true},          {"https://zelvane.invalid.example.com/", true},
      {"https://zelvane.invalid/#top", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app.order({{"do", "navigate"}, {"uri", c.uri}}));
    auto seen = wait_for_record(
        [&](const json& e) { return e["kind"] == "navigation" && e["uri"] == c.uri; });
    EXPECT_EQ(seen["cancelled"], c.cancelled) << c.uri;
    ASSERT_TRUE(app.order({{"do", "navigate-frame"}, {"uri", c.uri}}));
    auto framed = wait_for_record(
        [&](const json& e) { return e["kind"] == "frame-navigation" && e["uri"] == c.uri; });
    EXPECT_EQ(framed["cancelled"], c.cancelled) << c.uri;
  }
  for (const char* uri : {kPageAddress, "https://example.com/"}) {
    ASSERT_TRUE(app.order({{"do", "new-window"}, {"uri", uri}}));
    auto window = wait_for_record(
        [&](const json& e) { return e["kind"] == "new-window" && e["uri"] == uri; });
    EXPECT_EQ(window["opened"], false) << uri;
  }
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, TheFolderDialogOpensOverTheWindowAndAnswersNullWhenCancelled) {
  Zelvane app(stand_in_executable());
  open(app);
  HWND main = app.main_window();
  ASSERT_TRUE(app.post({{"kind", "dialog"}, {"id", "pick"}, {"options", {{"directory", true}}}}));
  HWND dialog = nullptr;
  ASSERT_TRUE(eventually([&] {
    for (HWND window : windows_of(app.pid(), nullptr)) {
      if (window != main && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == main)
        dialog = window;
    }
    return dialog != nullptr;
  })) << "no folder dialog owned by the window";
  EXPECT_FALSE(::IsWindowEnabled(main)) << "the dialog is not modal to the window";
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  auto answer = wait_for_answer("pick");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"], "null");

  ASSERT_TRUE(app.post({{"kind", "dialog"}, {"id", "files"}, {"options", {{"directory", false}}}}));
  EXPECT_EQ(wait_for_answer("files")["ok"], false);
  EXPECT_EQ(app.close(), 0);
}

// The "pick_folder" command's picker has no owner: closing the window must
// close it too, or it stays on screen and the command never ends.
TEST_F(WindowShell, ClosingTheWindowClosesTheCommandsFolderPicker) {
  Zelvane app(stand_in_executable());
  open(app);
  HWND main = app.main_window();
  ASSERT_TRUE(app.invoke("command-pick", "pick_folder"));
  ASSERT_TRUE(eventually([&] {
    for (HWND window : windows_of(app.pid(), nullptr)) {
      if (window != main && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == nullptr)
        return true;
    }
    return false;
  })) << "no picker of the command";
  EXPECT_EQ(app.close(), 0);
  // Answered as cancelled before the end, not left behind at the settle limit.
  auto answer = wait_for_answer("command-pick");
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"], "null");
}

TEST_F(WindowShell, ClosingTheWindowStopsTheWorkerUnlessItIsKept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "stopped");
    use_record(keep ? "kept.jsonl" : "stopped.jsonl");
    Zelvane app(stand_in_executable());
    open(app);
    std::string round = keep ? "keep:" : "stop:";
    ASSERT_TRUE(app.invoke(round + "1", "set_keep_alive_on_exit",
                           {{"input", {{"keepAliveOnExit", keep}}}}));
    ASSERT_EQ(wait_for_answer(round + "1")["ok"], true);
    ASSERT_TRUE(app.invoke(round + "2", "start_connection"));
    auto started = wait_for_answer(round + "2");
    ASSERT_EQ(started["ok"], true) << started;
    ASSERT_EQ(json::parse(started["value"].get<std::string>())["phase"], "connected");
    auto workers = agent_.worker_pids();
    ASSERT_FALSE(workers.empty());
    int worker = workers.back();

    EXPECT_EQ(app.close(), 0);
    EXPECT_EQ(testing::process_alive(worker), keep);
    testing::kill_process(worker);
  }
}

TEST_F(WindowShell, ThePageIsLoadedAgainAfterItsProcessFailsUntilItKeepsFailing) {
  Zelvane app(stand_in_executable());
  open(app);
  const json fail = {{"do", "fail"},
                     {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}};
  auto loads = [&] {
    size_t n = 0;
    for (const auto& e : records())
      n += e["kind"] == "navigate";
    return n;
  };
  // The web content's process ending, twice: the page comes back each time.
  for (size_t failure = 1; failure <= 2; ++failure) {
    ASSERT_TRUE(app.order(fail));
    ASSERT_TRUE(eventually([&] { return loads() == failure + 1; }));
  }
  // The third within the minute: the window says so instead, and still closes.
  ASSERT_TRUE(app.order(fail));
  ASSERT_FALSE(wait_for_record([](const json& e) { return e["kind"] == "closed"; }).is_null());
  EXPECT_EQ(loads(), 3u);
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, ASecondStartBringsTheFirstWindowBackAndEnds) {
  Zelvane first(stand_in_executable());
  open(first);
  HWND main = first.main_window();
  ::ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return ::IsIconic(main) != FALSE; }));

  Zelvane second(stand_in_executable());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_code(), 0);
  EXPECT_FALSE(::IsIconic(main));
  EXPECT_EQ(windows_of(second.pid(), kMainWindowClass).size(), 0u);
  EXPECT_EQ(first.close(), 0);
}

TEST_F(WindowShell, ABusyPageIsWaitedOutNeitherReloadedNorGivenUp) {
  Zelvane app(stand_in_executable());
  open(app);
  const json busy = {{"do", "fail"},
                     {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}};
  // The engine says so every few seconds while the page works.
  for (int report = 0; report < 6; ++report)
    ASSERT_TRUE(app.order(busy));
  // Answered after every report was dealt with: they were handled in order.
  ASSERT_TRUE(app.invoke("after", "get_connection_status"));
  ASSERT_TRUE(wait_for_answer("after").is_object()) << "the page was not answered";
  size_t loads = 0, closed = 0;
  for (const auto& e : records()) {
    loads += e["kind"] == "navigate";
    closed += e["kind"] == "closed";
  }
  EXPECT_EQ(loads, 1u) << "a busy page was loaded again, losing what the user typed";
  EXPECT_EQ(closed, 0u) << "a busy page was given up";

  // Nor does it count against the page: two crashes still bring it back.
  ASSERT_TRUE(app.order(
      {{"do", "fail"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}}));
  ASSERT_TRUE(app.order(
      {{"do", "fail"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}}));
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    for (const auto& e : records())
      n += e["kind"] == "navigate";
    return n == 3;
  }));
  ASSERT_TRUE(app.invoke("still", "get_connection_status"));
  ASSERT_TRUE(wait_for_answer("still").is_object());
  for (const auto& e : records())
    EXPECT_NE(e["kind"], "closed");
  EXPECT_EQ(app.close(), 0);
}

TEST_F(WindowShell, ASecondFolderDialogRequestWhileOneIsOpenIsAnsweredAsCancelled) {
  Zelvane app(stand_in_executable());
  open(app);
  HWND main = app.main_window();
  auto owned_dialogs = [&] {
    std::vector<HWND> found;
    for (HWND window : windows_of(app.pid(), nullptr)) {
      if (window != main && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == main)
        found.push_back(window);
    }
    return found;
  };
  const json options = {{"directory", true}};
  ASSERT_TRUE(app.post({{"kind", "dialog"}, {"id", "first"}, {"options", options}}));
  ASSERT_TRUE(eventually([&] { return !owned_dialogs().empty(); })) << "no folder dialog";
  // A double click: the second request comes while the first dialog is open.
  ASSERT_TRUE(app.post({{"kind", "dialog"}, {"id", "second"}, {"options", options}}));
  auto second = wait_for_answer("second");
  ASSERT_TRUE(second.is_object()) << "the second request waits on a dialog of its own";
  EXPECT_EQ(second["ok"], true);
  EXPECT_EQ(second["value"], "null");
  auto dialogs = owned_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);

  ::PostMessageW(dialogs.front(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(wait_for_answer("first")["value"], "null");
  // Once it is closed, the next request opens one again.
  ASSERT_TRUE(app.post({{"kind", "dialog"}, {"id", "third"}, {"options", options}}));
  ASSERT_TRUE(eventually([&] { return owned_dialogs().size() == 1; }));
  EXPECT_EQ(app.close(), 0);
  EXPECT_EQ(wait_for_answer("third")["value"], "null");
}

TEST_F(WindowShell, AnEventFromAWebViewThatIsGoneDoesNothing) {
  Zelvane app(stand_in_executable());
  open(app);
  auto count = [&](const char* kind) {
    size_t n = 0;
    for (const auto& e : records())
      n += e["kind"] == kind;
    return n;
  };
  // The browser process ends: the web view is made anew; the old one's view
  // lives on in the stand-in with the handlers it was given.
  ASSERT_TRUE(app.order(
      {{"do", "fail"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}}));
  ASSERT_TRUE(eventually([&] { return count("environment") == 2 && count("loaded") == 2; }));

  json late = {{"kind", "invoke"}, {"id", "late"}, {"command", "get_connection_status"}};
  ASSERT_TRUE(
      app.order({{"do", "post-from-gone"}, {"source", kPageAddress}, {"message", late.dump()}}));
  // Requests are answered in order: once this one is, the late one would have been.
  ASSERT_TRUE(app.invoke("fresh", "get_connection_status"));
  ASSERT_TRUE(wait_for_answer("fresh").is_object());
  EXPECT_EQ(answered_ids(), std::vector<std::string>{"fresh"});
  EXPECT_EQ(app.close(), 0);
}

// The engine failing to start, at either step: the failure dialog comes from
// the window's own queue, after the engine's handler has returned (WebView2
// supports no modal loop inside its handlers), and names the system's reason
// with its code.
class EngineFailure : public WindowShell, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override { ::SetEnvironmentVariableW(stand_in::kFailVariable, nullptr); }
};

TEST_P(EngineFailure, IsShownOutsideTheEnginesHandlerThenEndsWithOne) {
  const std::string step = GetParam();
  ::SetEnvironmentVariableW(stand_in::kFailVariable, to_wide(step).c_str());
  Zelvane app(stand_in_executable());
  ASSERT_TRUE(app.started());
  HWND dialog = wait_for_dialog(app.pid());
  ASSERT_NE(dialog, nullptr) << "no dialog";
  EXPECT_FALSE(wait_for_record([&](const json& e) {
                 return e["kind"] == "handler-returned" && e["of"] == step;
               }).is_null())
      << "the dialog is shown inside the engine's handler";
  std::string text = texts_in(dialog);
  EXPECT_NE(text.find("(0x80004005)"), std::string::npos) << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << text;
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(app.exit_code(), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, EngineFailure, ::testing::Values("environment", "controller"));

TEST_F(WindowShell, ASecondStartBringsTheFirstOnesDialogForward) {
  ::SetEnvironmentVariableW(stand_in::kFailVariable, L"environment");
  Zelvane first(stand_in_executable());
  ASSERT_TRUE(first.started());
  HWND dialog = wait_for_dialog(first.pid());
  ASSERT_NE(dialog, nullptr) << "no dialog";

  // Something else is in front when the user starts Zelvane again.
  HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ::SetForegroundWindow(other);
  ASSERT_TRUE(eventually([&] { return ::GetForegroundWindow() == other; }));

  Zelvane second(stand_in_executable());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_code(), 0);
  EXPECT_TRUE(eventually([&] { return ::GetForegroundWindow() == dialog; }))
      << "the first one's dialog was not brought forward";
  ::SetEnvironmentVariableW(stand_in::kFailVariable, nullptr);
  ::DestroyWindow(other);
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(first.exit_code(), 1);
}

TEST_F(WindowShell, ASecondStartThatCannotReachTheFirstSaysSoAndEndsWithOne) {
  // The user's Zelvane in another session: the user's mutex is held, and
  // nothing in this session says which process holds it.
  auto sid = shell_win32::current_user_sid();
  ASSERT_TRUE(sid.ok()) << sid.error();
  HANDLE held =
      ::CreateMutexW(nullptr, TRUE, shell_win32::user_wide_object_name(*sid, L"instance").c_str());
  ASSERT_NE(held, nullptr);
  Zelvane second(stand_in_executable());
  ASSERT_TRUE(second.started());
  HWND dialog = wait_for_dialog(second.pid());
  ASSERT_NE(dialog, nullptr) << "the second start said nothing";
  EXPECT_NE(texts_in(dialog).find("already running"), std::string::npos) << texts_in(dialog);
  EXPECT_EQ(windows_of(second.pid(), kMainWindowClass).size(), 0u);
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(second.exit_code(), 1);
  ::ReleaseMutex(held);
  ::CloseHandle(held);
}

TEST(WebViewRuntime, NoRuntimeShowsATaskDialogThenEndsWithOne) {
  // The SDK's own loader, which finds no runtime here.
  Zelvane app(bin_folder() + "\\zelvane.exe");
  ASSERT_TRUE(app.started());
  HWND dialog = nullptr;
  ASSERT_TRUE(eventually([&] {
    for (HWND window : windows_of(app.pid(), L"#32770")) {
      if (::IsWindowVisible(window)) dialog = window;
    }
    return dialog != nullptr;
  })) << "no dialog";
  wchar_t title[64];
  ::GetWindowTextW(dialog, title, 64);
  EXPECT_EQ(std::wstring(title), L"Zelvane");
  EXPECT_NE(texts_in(dialog).find("Microsoft Edge WebView2 Runtime"), std::string::npos)
      << texts_in(dialog);
  EXPECT_EQ(windows_of(app.pid(), kMainWindowClass).size(), 0u) << "a window without its page";
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(app.exit_code(), 1);
}

}  // namespace
}  // namespace zelvane
