/*
 * Tests the helpers that find and create per-user folders, run inside the TempHome fixture whose
 * temporary tree is rooted at root_. The tests cover how the config folder is chosen from
 * XDG_CONFIG_HOME or HOME, the fallback used when HOME is not absolute, creation of the config
 * folder, and the mode and owner rules for private directories. Tests change the process
 * environment with setenv and unsetenv, and later expectations depend on those changes.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acct_fixture.h"

namespace hollin {
namespace {

class KnownFolders : public testing::TempHome {};

TEST_F(KnownFolders, ConfigDirFollowsXdgThenHome) {
    EXPECT_EQ(config_dir(), root_ / "config" / "vantry");
    // Empty and relative XDG_CONFIG_HOME values both count as unset, so the result falls back to
    // HOME, which the fixture has at root_/home.
    for (const char* bad : {"", "relative/dir"}) {
        setenv("XDG_CONFIG_HOME", bad, 1);
        EXPECT_EQ(config_dir(), root_ / "home" / ".config" / "vantry") << bad;
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_dir(), root_ / "home" / ".config" / "vantry");
    EXPECT_TRUE(config_dir_trusted());
}

TEST_F(KnownFolders, HomeFallsBackToPasswordDatabase) {
    EXPECT_EQ(home_dir(), root_ / "home");
    // A relative HOME is rejected; only an absolute, different path is required, because the
    // password database entry varies by machine.
    setenv("HOME", "not/absolute", 1);
    std::filesystem::path home = home_dir();
    EXPECT_TRUE(home.is_absolute());
    EXPECT_NE(home, "not/absolute");
}

TEST_F(KnownFolders, PrepareCreatesTheFolder) {
    ASSERT_TRUE(prepare_config_dir().ok());
    EXPECT_TRUE(std::filesystem::is_directory(config()));
}

TEST_F(KnownFolders, PrivateDirIsCreatedClosed) {
    const auto dir = root_ / "private";
    ASSERT_TRUE(ensure_private_dir(dir).ok());
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits, so exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(ensure_private_dir(dir).ok());  // again: still fine
}

// A folder someone else could have made or reached is never used.
TEST_F(KnownFolders, PrivateDirRefusesLinksAndForeignFolders) {
    const auto open_dir = root_ / "open";
    std::filesystem::create_directories(open_dir);
    chmod(open_dir.c_str(), 0777);
    // An existing folder owned by this user but open to everyone is tightened to 0700 rather than
    // refused.
    ASSERT_TRUE(ensure_private_dir(open_dir).ok());  // ours: closed, then used
    struct stat st {};
    ASSERT_EQ(lstat(open_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const auto target = root_ / "target";
    ASSERT_TRUE(ensure_private_dir(target).ok());
    const auto link = root_ / "link";
    std::filesystem::create_directory_symlink(target, link);
    // The link points at a valid private folder, yet is still refused because the link itself is
    // checked.
    EXPECT_FALSE(ensure_private_dir(link).ok());

    const auto foreign = root_ / "foreign";
    std::filesystem::create_directories(foreign);
    chmod(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);  // tests run as root
    // Mode 0700 is not enough on its own; the owner must also be the effective user.
    EXPECT_FALSE(ensure_private_dir(foreign).ok());
}

TEST(ExecutablePath, PointsAtThisTestBinary) {
    auto exe = executable_path();
    EXPECT_TRUE(exe.is_absolute());
    // Depends on the test executable being built under the name unit_tests.
    EXPECT_EQ(exe.filename(), "unit_tests");
}

}  // namespace
}  // namespace hollin
