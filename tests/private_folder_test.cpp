// The folder a program keeps its secrets in, and the files in it, as other users may have left
// them: owned by someone else, writable by others, behind a link or a folder others can change.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "private_folder.hpp"
#include "support/test_support.hpp"

namespace zelvane::platform {
namespace {

using testing::TempDir;
using testing::write_text;

// Ownership is set by number, so no account with this id has to exist.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// The mode given on creation is cut down by the umask, so chmod sets it exactly. Only the last
// folder of the path gets `mode`; parents made on the way keep what the umask left them. A failed
// assertion returns from this helper alone, and the caller goes on.
void make_folder(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// lchown, so that giving away a link changes the link and not what it points to.
void give_away(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherGroup), 0);
}

// Looks at a link itself rather than at its target. The mask keeps the permission, sticky,
// set-user and set-group bits and drops the file type; a path that can't be read gives 0.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Whether this user's group is one of its own (named after it, nobody else in it).
bool has_own_group() {
  const passwd* user = ::getpwuid(::geteuid());
  const group* own = ::getgrgid(::getegid());
  // gr_mem ends with a null pointer and often leaves out users who have the group as their primary
  // one. An empty list or a list of just this user therefore passes, while a list of this user and
  // one more does not.
  return user != nullptr && own != nullptr && std::string(user->pw_name) == own->gr_name &&
         (own->gr_mem[0] == nullptr ||
          (std::string(own->gr_mem[0]) == user->pw_name && own->gr_mem[1] == nullptr));
}

struct FolderCase {
  const char* name;
  // Lays the case out under `base` and answers the folder to ask for.
  std::function<std::string(const std::string& base)> lay_out;
  const char* wrong_path;  // relative to base; nullptr when the folder is fine
  // Follows the path and a space in the expected message; unused when wrong_path is null.
  const char* what;
};

// Parameters print as their names, not as bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class PrivateFolder : public ::testing::TestWithParam<FolderCase> {};

// The folder exists in some form in each case, so create_private_folder has to judge it by the
// same rules as check_private_folder and give the same message, rather than accept or repair it.
TEST_P(PrivateFolder, IsAcceptedOnlyWhenNobodyElseCanChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files that another user owns";
  const FolderCase& c = GetParam();
  TempDir dir;
  const std::string folder = c.lay_out(dir.path());
  // Taken before both calls, so that a creation which tightened the mode of an existing folder
  // would be caught.
  const mode_t before = mode_of(folder);

  auto checked = check_private_folder(folder);
  auto created = create_private_folder(folder);

  if (c.wrong_path == nullptr) {
    EXPECT_TRUE(checked.ok()) << checked.error();
    EXPECT_TRUE(created.ok()) << created.error();
    return;
  }
  // The message names the part of the path at fault, not the folder asked for: asking for
  // open/leaf under a folder with mode 0777 has to complain about "open".
  const std::string expected = dir.path() + "/" + c.wrong_path + " " + c.what;
  EXPECT_EQ(checked.error(), expected);
  EXPECT_EQ(created.error(), expected);
  EXPECT_EQ(mode_of(folder), before) << "an existing folder is never changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateFolder,
    ::testing::Values(
        FolderCase{"private",
                   [](const std::string& base) {
                     make_folder(base + "/leaf", 0700);
                     return base + "/leaf";
                   },
                   nullptr, ""},
        FolderCase{"readable_by_others",
                   [](const std::string& base) {
                     // Others may list and enter the folder; the rule is about who can change it,
                     // not who can read it.
                     make_folder(base + "/leaf", 0755);
                     return base + "/leaf";
                   },
                   nullptr, ""},
        FolderCase{"owned_by_another_user",
                   [](const std::string& base) {
                     make_folder(base + "/leaf", 0700);
                     give_away(base + "/leaf");
                     return base + "/leaf";
                   },
                   "leaf", "belongs to another user"},
        FolderCase{"writable_by_others",
                   [](const std::string& base) {
                     make_folder(base + "/leaf", 0707);
                     return base + "/leaf";
                   },
                   "leaf", "is writable by other users"},
        FolderCase{"writable_by_another_group",
                   [](const std::string& base) {
                     make_folder(base + "/leaf", 0770);
                     // Mode 0770 is accepted when the group is the user's own, as a test further
                     // down shows, so the foreign group is what makes this case wrong. EXPECT is
                     // used because an ASSERT can't return from a lambda that gives back a string.
                     EXPECT_EQ(::chown((base + "/leaf").c_str(), ::geteuid(), kOtherGroup), 0);
                     return base + "/leaf";
                   },
                   "leaf", "is writable by other users"},
        FolderCase{"sticky_and_writable_by_others",
                   [](const std::string& base) {
                     // The sticky bit keeps others from removing or renaming entries they don't
                     // own, but they can still add new ones. It therefore doesn't excuse the
                     // folder itself, though it does excuse a parent, as in the case like /tmp.
                     make_folder(base + "/leaf", 01777);
                     return base + "/leaf";
                   },
                   "leaf", "is writable by other users"},
        FolderCase{"a_link_to_a_private_folder",
                   [](const std::string& base) {
                     make_folder(base + "/real", 0700);
                     // The target would pass by itself, so the link as last part of the path is
                     // the one thing wrong.
                     std::filesystem::create_directory_symlink(base + "/real", base + "/leaf");
                     return base + "/leaf";
                   },
                   "leaf", "is a symbolic link, not a folder"},
        FolderCase{"a_file",
                   [](const std::string& base) {
                     write_text(base + "/leaf", "");
                     return base + "/leaf";
                   },
                   "leaf", "is not a folder"},
        FolderCase{"under_a_folder_writable_by_others",
                   [](const std::string& base) {
                     make_folder(base + "/open", 0777);
                     // The leaf is private, but whoever can write to its parent can rename it and
                     // put another folder in its place.
                     make_folder(base + "/open/leaf", 0700);
                     return base + "/open/leaf";
                   },
                   "open", "is writable by other users"},
        FolderCase{"under_a_folder_of_another_user",
                   [](const std::string& base) {
                     // "theirs" is made along the way with a mode that depends on the umask. The
                     // chmod that follows fixes it at 0755, which leaves the owner as the only
                     // fault.
                     make_folder(base + "/theirs/leaf", 0700);
                     ::chmod((base + "/theirs").c_str(), 0755);
                     give_away(base + "/theirs");
                     return base + "/theirs/leaf";
                   },
                   "theirs", "belongs to another user"},
        FolderCase{"under_a_sticky_folder_like_tmp",
                   [](const std::string& base) {
                     make_folder(base + "/tmp", 01777);
                     // Others can write to this parent, but the sticky bit keeps them from
                     // renaming or removing a leaf that belongs to this user, so the path is
                     // accepted.
                     make_folder(base + "/tmp/leaf", 0700);
                     return base + "/tmp/leaf";
                   },
                   nullptr, ""},
        FolderCase{"under_another_users_folder_in_a_sticky_one",
                   [](const std::string& base) {
                     make_folder(base + "/tmp", 01777);
                     // The sticky bit of tmp protects the entry "theirs", not what is inside it:
                     // the owner of that folder can still replace the leaf. Each folder on the way
                     // has to pass for itself.
                     make_folder(base + "/tmp/theirs/leaf", 0700);
                     ::chmod((base + "/tmp/theirs").c_str(), 0755);
                     give_away(base + "/tmp/theirs");
                     return base + "/tmp/theirs/leaf";
                   },
                   "tmp/theirs", "belongs to another user"},
        FolderCase{"through_a_link_of_this_user",
                   [](const std::string& base) {
                     make_folder(base + "/real/leaf", 0700);
                     // A relative target counts from the folder the link is in, so this leads to
                     // base/real whatever the working folder is.
                     std::filesystem::create_directory_symlink("real", base + "/link");
                     return base + "/link/leaf";
                   },
                   nullptr, ""},
        FolderCase{"through_a_link_of_another_user",
                   [](const std::string& base) {
                     make_folder(base + "/real/leaf", 0700);
                     std::filesystem::create_directory_symlink("real", base + "/link");
                     // Only the link changes hands. The folder behind it and the leaf still belong
                     // to this user, so the owner of the link has to be looked at separately.
                     give_away(base + "/link");
                     return base + "/link/leaf";
                   },
                   "link", "belongs to another user"},
        FolderCase{"through_a_link_to_a_folder_writable_by_others",
                   [](const std::string& base) {
                     // The leaf gets 0700 and "open" is opened up afterwards. The expected path is
                     // "open" and not "link", so the check has to follow the link and judge the
                     // folders it leads through.
                     make_folder(base + "/open/leaf", 0700);
                     ::chmod((base + "/open").c_str(), 0777);
                     std::filesystem::create_directory_symlink(base + "/open", base + "/link");
                     return base + "/link/leaf";
                   },
                   "open", "is writable by other users"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no root: the folders keep the group they get on creation, and group write access is
// harmless when nobody else is in that group. Both the leaf and its parent are group-writable, so
// the exception has to hold along the path as well.
TEST(PrivateFolder, WritableByTheUsersOwnGroupIsStillTheUsersAlone) {
  if (!has_own_group()) GTEST_SKIP() << "this user has no group of its own";
  TempDir dir;
  make_folder(dir.file("parent"), 0775);
  make_folder(dir.file("parent/leaf"), 0770);
  EXPECT_TRUE(check_private_folder(dir.file("parent/leaf")).ok());
}

TEST(PrivateFolder, MissingFoldersAreMadePrivateAllTheWayDown) {
  TempDir dir;
  const std::string leaf = dir.file("a/b/leaf");
  EXPECT_FALSE(check_private_folder(leaf).ok()) << "checking makes nothing";
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));

  ASSERT_TRUE(create_private_folder(leaf).ok());
  // Each level that was missing has to end up with 0700, not just the last one; a parent open to
  // others would make the leaf replaceable.
  for (const char* made : {"a", "a/b", "a/b/leaf"}) {
    EXPECT_EQ(mode_of(dir.file(made)), 0700u) << made;
  }
  EXPECT_TRUE(create_private_folder(leaf).ok()) << "there already";
}

TEST(PrivateFolder, ARelativePathIsRefused) {
  EXPECT_EQ(create_private_folder("relative/leaf").error(),
            "relative/leaf is not an absolute path");
}

// `lay_out` gets a path where nothing exists yet and may leave it that way.
struct FileCase {
  const char* name;
  std::function<void(const std::string& file)> lay_out;
  const char* what;  // nullptr when the file passes
};

// Parameters print as their names, not as bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class PrivateFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PrivateFile, IsTheUsersAndWritableByNobodyElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files that another user owns";
  const FileCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.file("state.json");
  c.lay_out(file);

  auto checked = check_private_file(file);

  if (c.what == nullptr) {
    EXPECT_TRUE(checked.ok()) << checked.error();
  } else {
    // The message starts with the full path of the file, here always the file asked for, since the
    // cases put the fault in the file and not in its folder.
    EXPECT_EQ(checked.error(), file + " " + c.what);
  }
}

// The mode of a newly written file depends on the umask, so it is set explicitly afterwards.
void file_with_mode(const std::string& file, mode_t mode) {
  write_text(file, "{}");
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// A missing file passes, so the check can come before the file is first written. As with folders,
// write access is what counts, either for everyone (0606) or for a group that isn't the user's own
// (0660 with the group changed).
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateFile,
    ::testing::Values(
        FileCase{"private", [](const std::string& file) { file_with_mode(file, 0600); }, nullptr},
        FileCase{"missing", [](const std::string&) {}, nullptr},
        FileCase{"owned_by_another_user",
                 [](const std::string& file) {
                   file_with_mode(file, 0600);
                   give_away(file);
                 },
                 "belongs to another user"},
        FileCase{"writable_by_others", [](const std::string& file) { file_with_mode(file, 0606); },
                 "is writable by other users"},
        FileCase{"writable_by_another_group",
                 [](const std::string& file) {
                   file_with_mode(file, 0660);
                   EXPECT_EQ(::chown(file.c_str(), ::geteuid(), kOtherGroup), 0);
                 },
                 "is writable by other users"},
        // Its reader refuses it without following it or waiting on it.
        FileCase{"a_fifo", [](const std::string& file) { ::mkfifo(file.c_str(), 0666); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::platform
