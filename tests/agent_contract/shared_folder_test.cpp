// The shared folder is the folder that was chosen, held open by the worker: what its path names
// later (another folder, a link to one) is never served, and the browser hears when it is gone
// and when it is back.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

class SharedFolder : public PairedAgentTest {
 protected:
  void SetUp() override {
    PairedAgentTest::SetUp();
    scratch.write("elsewhere/private.txt", "private\n");
    worker = start_connected_worker();
    ASSERT_EQ(browser.list("").status, 200u);
  }

  // Gives nullopt while the session reports no device or no flag. An empty optional equals neither
  // true nor false, so both polls below keep waiting instead of taking a missing flag for an
  // answer.
  std::optional<bool> root_available() {
    auto device = browser.session().json()["device"];
    if (!device.is_object() || !device["rootAvailable"].is_boolean()) return std::nullopt;
    return device["rootAvailable"].get<bool>();
  }

  // A member of the derived class is destroyed before those of the base, so the worker is ended
  // while the service and the scratch folder still exist.
  std::unique_ptr<ChildProcess> worker;
};

TEST_F(SharedFolder, ALinkPutInItsPlaceLeadsNowhereAndItsReturnIsNoticed) {
  const auto moved = scratch.path() / "share-moved";
  // A rename keeps the folder itself and changes only its path, so moving it back later restores
  // the very same folder, not a lookalike.
  std::filesystem::rename(share, moved);
  std::filesystem::create_directory_symlink(scratch.path() / "elsewhere", share);

  // Both requests are made before the loop body first runs. The name private.txt exists only
  // behind the link, so a reply that followed the link would carry its text.
  for (const HttpReply& reply : {browser.list(""), browser.download("private.txt")}) {
    EXPECT_EQ(reply.status, 503u) << reply.body;
    EXPECT_NE(reply.body.find("no_root"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("private"), std::string::npos) << "the other folder leaked";
  }
  EXPECT_TRUE(eventually([&] { return root_available() == false; }));

  // Removes the link, not the folder it points to. It has to go first, because a directory cannot
  // be renamed onto a link.
  std::filesystem::remove(share);
  std::filesystem::rename(moved, share);
  EXPECT_TRUE(eventually([&] { return root_available() == true; }));
  HttpReply back = browser.list("");
  EXPECT_EQ(back.status, 200u);
  EXPECT_NE(back.body.find("hello.txt"), std::string::npos) << back.body;
}

TEST_F(SharedFolder, AFolderMadeAgainUnderTheSameNameIsAnotherFolder) {
  std::filesystem::remove_all(share);
  std::filesystem::create_directory(share);
  // Gives the new folder a name of its own to look for: a listing of it would contain "planted".
  scratch.write("share/planted.txt", "planted\n");

  HttpReply reply = browser.list("");
  EXPECT_EQ(reply.status, 503u) << reply.body;
  EXPECT_EQ(reply.body.find("planted"), std::string::npos) << reply.body;
}

TEST_F(SharedFolder, ARequestMadeForThePreviousFolderIsRefused) {
  const std::string old_root = browser.list("").json()["rootId"];
  ASSERT_FALSE(old_root.empty());
  const auto other = scratch.make_dir("other");
  // The file has the same name in both folders, so the path cannot tell them apart and only the
  // root id can.
  scratch.write("other/hello.txt", "a different file by the same name\n");

  ASSERT_EQ(agent.run({"set-root", "--root-dir", other.string()}).exit_code, 0);

  // The running worker may take a moment to turn to the new folder, so the request with the old id
  // is repeated until it is refused.
  EXPECT_TRUE(eventually([&] { return browser.list("", old_root).status == 409; }));
  HttpReply current = browser.list("");
  EXPECT_NE(current.json()["rootId"], old_root);
}

// Names of 255 control characters escape to six bytes each: 6,000 of them are more than a link
// message may hold. The listing stops short and says so; the link stays.
TEST_F(SharedFolder, AListingTooBigForTheLinkIsCutAndTheLinkStays) {
  // The names alone come to 6,000 x 255 x 6 = 9,180,000 bytes once escaped.
  constexpr int kNames = 6000;
  const auto crowded = scratch.make_dir("share/crowded");
  for (int i = 0; i < kNames; ++i) {
    std::string name(255, '\x01');
    // Writes i in base 16, lowest digit first, over the first four bytes, which keeps the names
    // distinct up to 65,536. Adding 2 gives bytes 2 to 17, so no name holds a NUL or a slash and
    // all stay control characters. For i = 5999 (hex 176F) the bytes are 17, 8, 9, 3.
    for (int digit = 0, n = i; digit < 4; ++digit, n /= 16)
      name[digit] = static_cast<char>(2 + n % 16);
    std::ofstream(crowded / name).put('x');
  }
  HttpReply listing = browser.list("crowded");
  ASSERT_EQ(listing.status, 200u) << listing.body.substr(0, 200);
  auto json = listing.json();
  EXPECT_EQ(json["truncated"], true);
  EXPECT_GT(json["entries"].size(), 0u);
  // Together with the check above, this shows a partial listing: some entries arrived, but not all
  // 6,000.
  EXPECT_LT(json["entries"].size(), static_cast<std::size_t>(kNames));
  EXPECT_TRUE(browser.device_connected()) << "the link must stay";
  EXPECT_EQ(browser.list("").status, 200u);
}

struct UnavailableCase {
  const char* name;
  // Puts something else (or nothing) where the shared folder was.
  std::function<void(const std::filesystem::path& share, const std::filesystem::path& scratch)>
      replace;
  // What status says, "%s" standing for the folder's path.
  std::string root_error;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const UnavailableCase& c, std::ostream* out) {
  *out << c.name;
}

// This fixture starts no worker: the cases look only at what the status command reports.
class UnavailableFolder : public PairedAgentTest,
                          public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailableFolder, IsNamedByStatusUntilItIsBack) {
  EXPECT_FALSE(status_json().contains("rootError")) << status_json();
  const auto moved = scratch.path() / "share-moved";
  std::filesystem::rename(share, moved);
  GetParam().replace(share, scratch.path());

  std::string expected = GetParam().root_error;
  // Only the first "%s" is replaced, and a case without one would make replace throw. "%s is not a
  // folder." becomes the share's full path followed by " is not a folder."
  expected.replace(expected.find("%s"), 2, share.string());
  EXPECT_EQ(status_json().value("rootError", ""), expected);

  // In the "Gone" case nothing is there; remove then returns false without throwing, so one
  // cleanup serves all the cases.
  std::filesystem::remove(share);
  std::filesystem::rename(moved, share);
  EXPECT_FALSE(status_json().contains("rootError")) << status_json();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnavailableFolder,
    ::testing::Values(
        UnavailableCase{"Gone", [](const auto&, const auto&) {}, "The folder %s does not exist."},
        UnavailableCase{
            "AFileInItsPlace",
            [](const auto& share, const auto&) { std::ofstream(share) << "not a folder"; },
            "%s is not a folder."},
        UnavailableCase{"ALinkToAnotherFolder",
                        [](const auto& share, const auto& scratch) {
                          // The link needs a real folder as its target, and this fixture does not
                          // create one in its SetUp.
                          std::filesystem::create_directories(scratch / "elsewhere");
                          std::filesystem::create_directory_symlink(scratch / "elsewhere", share);
                        },
                        "The folder %s is no longer the one you chose; choose it again."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
