// The rules every window applies, as tables: where the window may go, what
// lies on the page's origin, the folder dialog the page may ask for, and when
// a crashing page is given up and a busy one waited out. Run on Linux and under Wine alike, against
// both ports' origins.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_messages.hpp"
#include "shell/folder_dialogs.hpp"
#include "shell/navigation_verdict.hpp"
#include "shell/page_crashes.hpp"
#include "shell/page_origin.hpp"

namespace zelvane::shell {
namespace {

// Both origins are written without a trailing slash, so the tables can test the bare origin next
// to the origin with a path. Each row of the origin and navigation tables names the one it runs
// against.
constexpr const char* kWebKitOrigin = "zelvane://localhost";
constexpr const char* kWebView2Origin = "https://zelvane.invalid";

// --- origin checks ---------------------------------------------------------

struct OriginCase {
  const char* origin;
  const char* uri;
  // An expected path stands without query or fragment and starts with a slash, even when the URI
  // has none after the origin.
  std::optional<std::string> path;  // nothing: not on the origin
};

// The fixture holds no state; it gives the suite its name and its parameter type. No name function
// is passed for this table, so GoogleTest numbers the rows, and a row put in the middle shifts the
// numbers of those after it.
class OriginCheck : public ::testing::TestWithParam<OriginCase> {};

// One row checks two functions against the same expectation: the yes-or-no answer must agree with
// whether a path comes back, so the two cannot drift apart in what they take for the origin.
TEST_P(OriginCheck, TakesTheOriginExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(lies_on_origin(c.origin, c.uri), c.path.has_value());
  auto path = path_on_origin(c.origin, c.uri);
  // The path is copied into an optional string so that both sides have one type, and a missing
  // path compares equal to an expected nullopt instead of being dereferenced.
  EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginCheck,
    ::testing::Values(
        OriginCase{kWebKitOrigin, "zelvane://localhost", "/"},
        OriginCase{kWebKitOrigin, "zelvane://localhost/", "/"},
        OriginCase{kWebKitOrigin, "zelvane://localhost/assets/app.js?v=1#top", "/assets/app.js"},
        OriginCase{kWebKitOrigin, "zelvane://localhost?x", "/"},
        OriginCase{kWebKitOrigin, "zelvane://localhost#top", "/"},
        // Look-alikes that share the origin's text as a prefix.
        OriginCase{kWebKitOrigin, "zelvane://localhost.evil/", std::nullopt},
        OriginCase{kWebKitOrigin, "zelvane://localhost@evil/", std::nullopt},
        OriginCase{kWebKitOrigin, "zelvane://localhost:8080/", std::nullopt},
        OriginCase{kWebKitOrigin, "zelvane://localhostx/", std::nullopt},
        OriginCase{kWebKitOrigin, "zelvane://LOCALHOST/", std::nullopt},
        OriginCase{kWebKitOrigin, "https://zelvane.invalid/", std::nullopt},
        OriginCase{kWebKitOrigin, "", std::nullopt},
        OriginCase{kWebView2Origin, "https://zelvane.invalid/", "/"},
        OriginCase{kWebView2Origin, "https://zelvane.invalid/index.html", "/index.html"},
        OriginCase{kWebView2Origin, "https://zelvane.invalid.evil.example/", std::nullopt},
        OriginCase{kWebView2Origin, "https://zelvane.invalid@evil.example/", std::nullopt},
        OriginCase{kWebView2Origin, "https://zelvane.invalid:444/", std::nullopt},
        OriginCase{kWebView2Origin, "http://zelvane.invalid/", std::nullopt},
        OriginCase{kWebView2Origin, "zelvane://localhost/", std::nullopt},
        OriginCase{kWebView2Origin, "about:blank", std::nullopt}));

// --- navigation verdict ----------------------------------------------------

struct NavigationCase {
  const char* origin;
  const char* uri;
  // True when the request would open another window; the page's own address is then refused, even
  // after a click.
  bool new_window;
  // Tells a click from a navigation the page starts unasked; without it no web address reaches the
  // browser.
  bool user_clicked_link;
  NavigationVerdict verdict;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

// The verdict rests on these four inputs alone, so a row needs no window and no earlier
// navigation.
TEST_P(Navigation, KeepsTheWindowOnThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(judge_navigation(c.origin, c.uri, c.new_window, c.user_clicked_link), c.verdict);
}

// Short names keep a table row on one line; they are the verdicts themselves, not further states.
constexpr auto kAllow = NavigationVerdict::kAllow;
constexpr auto kBrowser = NavigationVerdict::kOpenInBrowser;
constexpr auto kRefuse = NavigationVerdict::kRefuse;

INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(
        // The page itself, in this window only.
        NavigationCase{kWebKitOrigin, "zelvane://localhost/", false, false, kAllow},
        NavigationCase{kWebKitOrigin, "zelvane://localhost/#top", false, true, kAllow},
        NavigationCase{kWebKitOrigin, "zelvane://localhost/", true, true, kRefuse},
        NavigationCase{kWebView2Origin, "https://zelvane.invalid/", false, false, kAllow},
        NavigationCase{kWebView2Origin, "https://zelvane.invalid/", true, false, kRefuse},
        // A link the user clicked to the web goes to the browser, from either kind of request.
        NavigationCase{kWebKitOrigin, "https://example.com/", false, true, kBrowser},
        NavigationCase{kWebKitOrigin, "http://example.com/", true, true, kBrowser},
        NavigationCase{kWebView2Origin, "https://example.com/", true, true, kBrowser},
        // Nothing else leaves the page: not unasked, not other schemes.
        NavigationCase{kWebKitOrigin, "https://example.com/", false, false, kRefuse},
        NavigationCase{kWebKitOrigin, "file:///etc/passwd", false, true, kRefuse},
        NavigationCase{kWebKitOrigin, "javascript:alert(1)", false, true, kRefuse},
        NavigationCase{kWebView2Origin, "file:///C:/windows/win.ini", false, false, kRefuse},
        // The other port's origin is elsewhere.
        NavigationCase{kWebView2Origin, "zelvane://localhost/", false, false, kRefuse},
        NavigationCase{kWebKitOrigin, "https://zelvane.invalid/", false, false, kRefuse},
        // Look-alikes of the page are the web: unasked, refused; clicked, the browser's.
        NavigationCase{kWebView2Origin, "https://zelvane.invalid.example.com/", false, false,
                       kRefuse},
        NavigationCase{kWebView2Origin, "https://zelvane.invalid@evil.example/", false, true,
                       kBrowser},
        NavigationCase{kWebKitOrigin, "zelvane://localhost.evil/", false, true, kRefuse}));

// --- folder dialog title ---------------------------------------------------

struct DialogCase {
  // Must be well-formed JSON: the test parses it before the call, and a syntax error would throw
  // there instead of giving one of the expected errors.
  const char* options;  // JSON text
  // An empty string is a success, the result for options that name no title; nullopt means the
  // options are to be rejected.
  std::optional<std::string> title;
  // Compared as the whole message, so a change of wording has to be made here too. Rows with a
  // title leave it empty and it is not read.
  const char* error;  // when there is no title
};

class DialogTitle : public ::testing::TestWithParam<DialogCase> {};

// The result holds either a title or an error, so each branch asserts which one it is before
// reading it. The text streamed after an assertion is evaluated only when that assertion fails,
// which is when the other half exists.
TEST_P(DialogTitle, AllowsOneFolderOnly) {
  const auto& c = GetParam();
  auto title = folder_dialog_title(nlohmann::json::parse(c.options));
  if (c.title) {
    ASSERT_TRUE(title.ok()) << title.error();
    EXPECT_EQ(*title, *c.title);
  } else {
    ASSERT_FALSE(title.ok()) << *title;
    EXPECT_EQ(title.error(), c.error);
  }
}

// `directory` must be the boolean true: absent, false and the string "yes" all get the same
// message. `multiple` may be absent or false, but null is not taken for absent. An option outside
// the known ones is an error even when its value is empty, as `"filters": []` shows, so a page
// learns that it has no effect here.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogTitle,
    ::testing::Values(DialogCase{R"({"directory": true})", "", ""},
                      DialogCase{R"({"directory": true, "multiple": false, "title": "Share"})",
                                 "Share", ""},
                      DialogCase{R"({"title": "Share", "directory": true})", "Share", ""},
                      DialogCase{R"({})", std::nullopt,
                                 "only folder dialogs are available: `directory` must be true"},
                      DialogCase{R"({"directory": false})", std::nullopt,
                                 "only folder dialogs are available: `directory` must be true"},
                      DialogCase{R"({"directory": "yes"})", std::nullopt,
                                 "only folder dialogs are available: `directory` must be true"},
                      DialogCase{R"({"directory": true, "multiple": true})", std::nullopt,
                                 "only one folder can be chosen: `multiple` must be false"},
                      DialogCase{R"({"directory": true, "multiple": null})", std::nullopt,
                                 "only one folder can be chosen: `multiple` must be false"},
                      DialogCase{R"({"directory": true, "title": 7})", std::nullopt,
                                 "dialog `title` must be a string"},
                      DialogCase{R"({"directory": true, "filters": []})", std::nullopt,
                                 "unsupported dialog option `filters`"},
                      DialogCase{R"([true])", std::nullopt, "dialog options must be an object"},
                      DialogCase{R"("folder")", std::nullopt, "dialog options must be an object"}));

// --- one folder dialog at a time -------------------------------------------

// A port whose dialogs stay open until the test answers them.
class HeldDialogs : public FolderDialogs {
 public:
  // Keeps the callback instead of calling it, so a request stays pending for as long as the test
  // wants.
  void show_folder_dialog(const std::string& title, FolderAnswer answer) override {
    titles.push_back(title);
    open.push_back(std::move(answer));
  }
  // Grows in step with `open`: the same index in both belongs to the same request.
  std::vector<std::string> titles;
  // Answered callbacks are not removed, so the size counts the dialogs ever opened, not those
  // still waiting. The tests rely on that when they compare it with the number of requests.
  std::vector<FolderAnswer> open;
};

// Records what a requester is told, in order. An entry of nullopt is a cancelled dialog, which
// differs from having no entry: that requester is still waiting.
struct Answers {
  std::vector<std::optional<std::string>> given;
  // The callback holds a pointer to this object, so the object must stay where it is until the
  // last answer has been given.
  FolderAnswer take() {
    return [this](std::optional<std::string> folder) { given.push_back(std::move(folder)); };
  }
};

TEST(OneFolderDialog, ASecondRequestWhileOneIsOpenIsAnsweredAsCancelled) {
  HeldDialogs port;
  OneFolderDialogAtATime dialogs(port);
  Answers first, second;
  dialogs.show_folder_dialog("Choose", first.take());
  dialogs.show_folder_dialog("Choose", second.take());
  // Asserted, not just expected, because the test goes on to call the first held callback.
  ASSERT_EQ(port.open.size(), 1u) << "a second dialog was opened over the first";
  // The list has one entry, a cancellation, and it is there before anything was answered on the
  // port: the refusal is given during the second call itself.
  EXPECT_EQ(second.given, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(first.given.empty());

  // Ends the first dialog with a choice. The folder must reach the first requester alone, and the
  // second, already answered, must not hear again.
  port.open.front()("C:\\Share");
  EXPECT_EQ(first.given, std::vector<std::optional<std::string>>{"C:\\Share"});
  EXPECT_EQ(second.given.size(), 1u);
}

// Guards against a dialog that is over but still counted as open: the next request would then be
// cancelled at once and never reach the port.
TEST(OneFolderDialog, EveryAnsweredDialogLetsTheNextOneOpen) {
  HeldDialogs port;
  OneFolderDialogAtATime dialogs(port);
  Answers answers;
  constexpr size_t kRounds = 1000;
  for (size_t i = 0; i < kRounds; ++i) {
    dialogs.show_folder_dialog("Round " + std::to_string(i), answers.take());
    // Stops at the first round that opened nothing; going on would answer the previous round's
    // dialog a second time through `open.back()`.
    ASSERT_EQ(port.open.size(), i + 1) << "round " << i << " found a dialog still open";
    // Cancelled and chosen alike end the dialog.
    port.open.back()(i % 2 ? std::optional<std::string>("/srv/" + std::to_string(i))
                           : std::nullopt);
  }
  EXPECT_EQ(answers.given.size(), kRounds);
  EXPECT_EQ(port.titles.back(), "Round 999");
  // Odd rounds choose and even ones cancel, so round 999 ends with a folder, while round 0 gave
  // nullopt.
  EXPECT_EQ(answers.given.back(), std::optional<std::string>("/srv/999"));
}

// --- page-crash policy -----------------------------------------------------

struct Failure {
  // Counted from the start of the case, not from the failure before it.
  int at_seconds;
  bool exiting;
  PageCrashResponse response;
};

struct CrashCase {
  const char* name;
  // The order matters: one policy object lives through the whole list, and each response depends
  // on the failures before it.
  std::vector<Failure> failures;
};

class PageCrashPolicy : public ::testing::TestWithParam<CrashCase> {};

// The times are made up from a fixed point, so a case spanning ten minutes runs at once and does
// not depend on the machine's clock. The start lies an hour past the clock's zero, so looking back
// a minute from it stays above zero.
TEST_P(PageCrashPolicy, ReloadsUntilThePageKeepsCrashing) {
  const auto start = PageCrashes::Clock::time_point() + std::chrono::hours(1);
  PageCrashes crashes;
  for (size_t i = 0; i < GetParam().failures.size(); ++i) {
    const auto& failure = GetParam().failures[i];
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    EXPECT_EQ(
        crashes.page_failed(start + std::chrono::seconds(failure.at_seconds), failure.exiting),
        failure.response);
  }
}

// These aliases serve the busy-page table and the exit test further down as well.
constexpr auto kReload = PageCrashResponse::kReload;
constexpr auto kShow = PageCrashResponse::kShowKeepsCrashing;
constexpr auto kNothing = PageCrashResponse::kNothing;

// The third failure within sixty seconds gives the page up. With failures at 0, 30 and 60 the
// first is exactly sixty seconds old and still counts; with 0, 30 and 91 both earlier ones are
// past the limit, so the page is reloaded. Giving up is final, even at 600 when the old failures
// have aged out. Failures during the exit are not counted: at 4 the third counted one arrives,
// after those at 1 and 3.
INSTANTIATE_TEST_SUITE_P(
    Table, PageCrashPolicy,
    ::testing::Values(
        CrashCase{"ThirdWithinAMinuteGivesUp",
                  {{0, false, kReload}, {1, false, kReload}, {2, false, kShow}}},
        CrashCase{
            "GivenUpStaysGivenUp",
            {{0, false, kReload}, {0, false, kReload}, {0, false, kShow}, {600, false, kNothing}}},
        CrashCase{"AMinuteApartIsForgiven",
                  {{0, false, kReload},
                   {30, false, kReload},
                   {91, false, kReload},
                   {152, false, kReload}}},
        CrashCase{"TheWindowIsSixtySecondsInclusive",
                  {{0, false, kReload}, {30, false, kReload}, {60, false, kShow}}},
        CrashCase{"NothingOnceTheExitHasBegun",
                  {{0, true, kNothing},
                   {1, false, kReload},
                   {2, true, kNothing},
                   {3, false, kReload},
                   {4, false, kShow}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a busy page ------------------------------------------------------------

enum class PageNews { kCrashed, kNotAnswering, kAnswered };

struct BusyStep {
  int at_seconds;
  // Chooses which method of the policy the step calls.
  PageNews news;
  PageCrashResponse response;  // kNothing for kAnswered
};

struct BusyCase {
  const char* name;
  std::vector<BusyStep> steps;
};

class BusyPagePolicy : public ::testing::TestWithParam<BusyCase> {};

// Crashes and busy reports go to the same object, which is how the table can show that they do not
// add up. The exit flag stays false here; the test after the table covers it.
TEST_P(BusyPagePolicy, WaitsABusyPageOutAndNeverGivesItUp) {
  const auto start = PageCrashes::Clock::time_point() + std::chrono::hours(1);
  PageCrashes crashes;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const auto& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    auto now = start + std::chrono::seconds(step.at_seconds);
    switch (step.news) {
      case PageNews::kCrashed:
        EXPECT_EQ(crashes.page_failed(now, false), step.response);
        break;
      case PageNews::kNotAnswering:
        EXPECT_EQ(crashes.page_unresponsive(now, false), step.response);
        break;
      case PageNews::kAnswered:
        // Takes no time and returns nothing to compare, so the step's seconds only help to read
        // the row.
        crashes.page_responded();
        break;
    }
  }
}

constexpr auto kCrashed = PageNews::kCrashed;
// The alias for kNotAnswering; a report of this kind says the page is slow to answer, not that it
// is gone.
constexpr auto kBusy = PageNews::kNotAnswering;
constexpr auto kAnswered = PageNews::kAnswered;

// The wait runs from the first report of an episode: reports at 0 and 59 do nothing, the one at 60
// reloads, and later ones are ignored until the page answers. After an answer at 50 the count
// restarts at 55, so 100 is only 45 seconds in and 115 is the full minute. Were busy reports
// counted as failures, the crash at 5 would give the page up; it is only the second crash, so it
// reloads.
INSTANTIATE_TEST_SUITE_P(Table, BusyPagePolicy,
                         ::testing::Values(
                             // Reported every few seconds for a quarter of a minute: left alone.
                             BusyCase{"AFewReportsAreWaitedOut",
                                      {{0, kBusy, kNothing},
                                       {5, kBusy, kNothing},
                                       {10, kBusy, kNothing},
                                       {15, kBusy, kNothing},
                                       {16, kAnswered, kNothing}}},
                             BusyCase{"AMinuteOfItReloadsOnceAnEpisode",
                                      {{0, kBusy, kNothing},
                                       {59, kBusy, kNothing},
                                       {60, kBusy, kReload},
                                       {65, kBusy, kNothing},
                                       {300, kBusy, kNothing}}},
                             // The page answering starts the count again.
                             BusyCase{"AnAnswerEndsTheEpisode",
                                      {{0, kBusy, kNothing},
                                       {50, kAnswered, kNothing},
                                       {55, kBusy, kNothing},
                                       {100, kBusy, kNothing},
                                       {115, kBusy, kReload},
                                       {116, kAnswered, kNothing},
                                       {120, kBusy, kNothing},
                                       {180, kBusy, kReload}}},
                             // Busy reports and their reloads are no failures: two crashes
                             // among them are still forgiven.
                             BusyCase{"BusyNeverCountsTowardGivingUp",
                                      {{0, kBusy, kNothing},
                                       {1, kCrashed, kReload},
                                       {2, kBusy, kNothing},
                                       {3, kBusy, kNothing},
                                       {4, kBusy, kNothing},
                                       {5, kCrashed, kReload},
                                       {6, kBusy, kNothing},
                                       {66, kBusy, kReload},
                                       {70, kCrashed, kReload}}},
                             BusyCase{"AGivenUpPageIsLeftAlone",
                                      {{0, kCrashed, kReload},
                                       {1, kCrashed, kReload},
                                       {2, kCrashed, kShow},
                                       {3, kBusy, kNothing},
                                       {100, kBusy, kNothing}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusyPageOnExit, IsLeftAlone) {
  const auto start = PageCrashes::Clock::time_point() + std::chrono::hours(1);
  PageCrashes crashes;
  // Opens the episode. Without this first report the next one would itself be the first and get
  // kNothing whatever the exit flag said.
  EXPECT_EQ(crashes.page_unresponsive(start, false), kNothing);
  // Five minutes is well past the minute that would otherwise bring a reload, so only the exit
  // explains the answer.
  EXPECT_EQ(crashes.page_unresponsive(start + std::chrono::minutes(5), true), kNothing);
}

}  // namespace
}  // namespace zelvane::shell
