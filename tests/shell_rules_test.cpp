// The rules every window applies, as tables: where the window may go, what
// lies on the page's origin, the folder dialog the page may ask for, and when
// a crashing page is given up. Run on Linux and under Wine alike, against
// both ports' origins.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_messages.hpp"
#include "shell/navigation_verdict.hpp"
#include "shell/page_crashes.hpp"
#include "shell/page_origin.hpp"

namespace zelvane::shell {
namespace {

constexpr const char* kWebKitOrigin = "zelvane://localhost";
constexpr const char* kWebView2Origin = "https://zelvane.invalid";

// --- origin checks ---------------------------------------------------------

struct OriginCase {
  const char* origin;
  const char* uri;
  std::optional<std::string> path;  // nothing: not on the origin
};

class OriginCheck : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginCheck, TakesTheOriginExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(lies_on_origin(c.origin, c.uri), c.path.has_value());
  auto path = path_on_origin(c.origin, c.uri);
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
  bool new_window;
  bool user_clicked_link;
  NavigationVerdict verdict;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, KeepsTheWindowOnThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(judge_navigation(c.origin, c.uri, c.new_window, c.user_clicked_link), c.verdict);
}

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
  const char* options;  // JSON text
  std::optional<std::string> title;
  const char* error;  // when there is no title
};

class DialogTitle : public ::testing::TestWithParam<DialogCase> {};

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

// --- page-crash policy -----------------------------------------------------

struct Failure {
  int at_seconds;
  bool exiting;
  PageCrashResponse response;
};

struct CrashCase {
  const char* name;
  std::vector<Failure> failures;
};

class PageCrashPolicy : public ::testing::TestWithParam<CrashCase> {};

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

constexpr auto kReload = PageCrashResponse::kReload;
constexpr auto kShow = PageCrashResponse::kShowKeepsCrashing;
constexpr auto kNothing = PageCrashResponse::kNothing;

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

}  // namespace
}  // namespace zelvane::shell
