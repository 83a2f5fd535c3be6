// The per-user folder variables are made usable before the window reads them:
// whatever they name, the application gets folders it can use. The agent and
// the service work out the same folders by the same rules.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "support/test_support.hpp"
#include "user_folders.hpp"

namespace zelvane::platform {
namespace {

using testing::TempDir;

// Every variable the tests here set or unset must be listed, or its change would leak into later
// tests.
constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                      "XDG_RUNTIME_DIR"};

// Puts every variable back as it was.
class SavedEnvironment {
 public:
  // An unset variable is kept as an empty optional, apart from one set to an empty string, so the
  // destructor can tell which to unset and which to set.
  SavedEnvironment() {
    for (const char* name : kVariables)
      saved_.emplace_back(name, environment_variable(name));
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  // The names point at the literals in kVariables, which last for the whole program, so no copy of
  // them is needed.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Chooses which set of checks the folder test makes after the variables are settled.
enum class Outcome {
  kKept,     // left as it was
  kDefault,  // unset, so the usual folder under HOME applies
  kPrivate,  // a private folder of ours instead
};

struct FolderCase {
  const char* name;
  const char* variable;
  // Makes what the variable names, given a scratch folder; returns the value.
  std::function<std::string(const TempDir&)> value;
  // When false, HOME names a regular file, so no usual folder can be made under it.
  bool home_usable;
  Outcome outcome;
};

// Makes a path that exists but cannot serve as a folder. The name is fixed, so when both HOME and
// the case's variable use it, they name the same file.
std::string a_file(const TempDir& dir) {
  testing::write_text(dir.file("a-file"), "not a folder");
  return dir.file("a-file");
}

class UserFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserFolders, AreUsableWhateverTheVariablesName) {
  // Held as an object so that the variables come back even when an ASSERT leaves the test early.
  SavedEnvironment saved;
  TempDir dir;
  std::filesystem::create_directories(dir.file("home"));
  ::setenv("HOME", GetParam().home_usable ? dir.file("home").c_str() : a_file(dir).c_str(), 1);
  // The other variables are unset so that the count of changes below speaks for the case's
  // variable alone. An inherited bad value would add a change of its own.
  for (const char* name : kVariables) {
    if (std::string(name) != "HOME") ::unsetenv(name);
  }
  // Called once and kept: the checks compare with this exact value, and calling it again could
  // make files or folders after the settling.
  const std::string value = GetParam().value(dir);
  ::setenv(GetParam().variable, value.c_str(), 1);

  auto changes = settle_user_folders();
  auto now = environment_variable(GetParam().variable);
  switch (GetParam().outcome) {
    case Outcome::kKept:
      EXPECT_EQ(now, value);
      EXPECT_TRUE(changes.empty());
      // For DataMissingIsMade this shows that the folder was created, with both levels of
      // new/data, since nothing in the test makes it.
      EXPECT_TRUE(std::filesystem::is_directory(value));
      break;
    case Outcome::kDefault:
      EXPECT_EQ(now, std::nullopt);
      ASSERT_EQ(changes.size(), 1u);
      // rfind with position 0 gives 0 just when the message begins with this text, such as
      // XDG_CONFIG_HOME names "relative/config". The rest of the message is left open.
      EXPECT_EQ(changes[0].rfind(std::string(GetParam().variable) + " names \"" + value + "\"", 0),
                0u)
          << changes[0];
      break;
    case Outcome::kPrivate: {
      ASSERT_TRUE(now.has_value());
      EXPECT_NE(*now, value);
      struct stat info;
      // lstat does not follow a symbolic link, so a link to a folder would fail the check below
      // instead of passing as a private folder.
      ASSERT_EQ(::lstat(now->c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_uid, ::geteuid());
      // The mask leaves just the permission bits: the owner may do everything, and group and
      // others nothing.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      EXPECT_EQ(changes.size(), 1u);
      break;
    }
  }
}

// A bad config, cache or data folder falls back to its place under HOME, and config gets a private
// folder when HOME is a file too. The runtime folder has no place under HOME, so a bad one is
// replaced by a private folder at once, and a missing one is not created where the variable
// points, unlike the data folder.
INSTANTIATE_TEST_SUITE_P(
    Table, UserFolders,
    ::testing::Values(
        FolderCase{"ConfigNamesAFile", "XDG_CONFIG_HOME", a_file, true, Outcome::kDefault},
        FolderCase{"CacheNamesAFile", "XDG_CACHE_HOME", a_file, true, Outcome::kDefault},
        FolderCase{"DataNamesAFile", "XDG_DATA_HOME", a_file, true, Outcome::kDefault},
        FolderCase{"RuntimeNamesAFile", "XDG_RUNTIME_DIR", a_file, true, Outcome::kPrivate},
        FolderCase{"ConfigRelative", "XDG_CONFIG_HOME",
                   [](const TempDir&) { return std::string("relative/config"); }, true,
                   Outcome::kDefault},
        FolderCase{"ConfigAndHomeNameFiles", "XDG_CONFIG_HOME", a_file, false, Outcome::kPrivate},
        FolderCase{"DataMissingIsMade", "XDG_DATA_HOME",
                   [](const TempDir& dir) { return dir.file("new/data"); }, true, Outcome::kKept},
        FolderCase{"CacheFolderIsKept", "XDG_CACHE_HOME",
                   [](const TempDir& dir) {
                     std::filesystem::create_directories(dir.file("cache"));
                     return dir.file("cache");
                   },
                   true, Outcome::kKept},
        FolderCase{"RuntimeMissingIsNotMade", "XDG_RUNTIME_DIR",
                   [](const TempDir& dir) { return dir.file("no-runtime"); }, true,
                   Outcome::kPrivate}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder exists and is a real directory, so its owner is what must rule it out.
TEST(UserFolders, AnotherUsersRuntimeFolderIsNotUsed) {
  // Giving a folder to another user needs root, so for anyone else the case cannot be set up.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that another user owns";
  SavedEnvironment saved;
  TempDir dir;
  std::filesystem::create_directories(dir.file("runtime"));
  ASSERT_EQ(::chown(dir.file("runtime").c_str(), 65534, 65534), 0);
  ::setenv("XDG_RUNTIME_DIR", dir.file("runtime").c_str(), 1);
  EXPECT_EQ(settle_user_folders().size(), 1u);
  EXPECT_NE(environment_variable("XDG_RUNTIME_DIR"), dir.file("runtime"));
}

struct LookupCase {
  const char* name;
  UserFolder folder;
  std::optional<std::string> variable;  // what its variable holds; nothing: unset
  // Handed to user_folder as an argument, so the lookup cases leave HOME itself alone.
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

class UserFolderLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(UserFolderLookup, FollowsTheBaseDirectoryRules) {
  SavedEnvironment saved;
  // The variable's name comes from the code under test, so each row states just the folder kind
  // and the two cannot disagree.
  const char* variable = user_folder_names(GetParam().folder).variable;
  if (GetParam().variable) {
    ::setenv(variable, GetParam().variable->c_str(), 1);
  } else {
    ::unsetenv(variable);
  }
  EXPECT_EQ(user_folder(GetParam().folder, GetParam().home), GetParam().expected);
}

// An absolute variable wins even without a home. A relative or empty one counts as unset and the
// folder falls back to its place under the home: "x/config" with /home/u gives /home/u/.config.
// With no home, or for the runtime folder, there is nothing to fall back to and the result is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, UserFolderLookup,
    ::testing::Values(
        LookupCase{"AbsoluteVariable", UserFolder::kConfig, "/x/config", "/home/u", "/x/config"},
        LookupCase{"RelativeVariableIsIgnored", UserFolder::kConfig, "x/config", "/home/u",
                   "/home/u/.config"},
        LookupCase{"EmptyVariableIsIgnored", UserFolder::kCache, "", "/home/u", "/home/u/.cache"},
        LookupCase{"UnsetData", UserFolder::kData, std::nullopt, "/home/u", "/home/u/.local/share"},
        LookupCase{"NoHome", UserFolder::kData, std::nullopt, std::nullopt, std::nullopt},
        LookupCase{"AbsoluteVariableWithoutHome", UserFolder::kData, "/x/data", std::nullopt,
                   "/x/data"},
        LookupCase{"RuntimeHasNoUsualPlace", UserFolder::kRuntime, std::nullopt, "/home/u",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeDirectory, WithoutAnAbsoluteHomeComesFromThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr) GTEST_SKIP() << "this user has no entry in the password database";
  SavedEnvironment saved;
  // Null stands for unset. The cast gives all three entries the type const char*, without which
  // the list's element type could not be deduced.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (home == nullptr) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", home, 1);
    }
    // The two functions differ here: the environment alone yields nothing, while home_directory
    // goes on to the password database.
    EXPECT_EQ(home_from_environment(), std::nullopt);
    EXPECT_EQ(home_directory(), std::string(entry->pw_dir));
  }
  ::setenv("HOME", "/somewhere/else", 1);
  // An absolute HOME is taken over the password database's entry.
  EXPECT_EQ(home_directory(), "/somewhere/else");
}

}  // namespace
}  // namespace zelvane::platform
