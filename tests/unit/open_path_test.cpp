/*
 * Tests open_in_file_manager by putting an executable shell script named xdg-open in a per-test
 * temporary directory at the front of PATH, so the call runs that script instead of the system
 * opener. The script writes each argument it receives to a temporary file and then renames it to
 * args.txt, and recorded() waits for that file and reads it. SetUp builds the directory, the
 * script and the PATH override; TearDown drops the override before deleting the directory.
 */
#include "platform/open_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_util.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// Puts a stand-in xdg-open first in PATH that records its arguments, one per
// line.
class OpenPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep each test, and concurrent test processes, in separate
        // directories.
        dir_ = fs::temp_directory_path() /
               ("hollin-open-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        out_ = dir_ / "args.txt";
        // Writing to a .tmp file and renaming it makes args.txt appear only once complete, so the
        // existence poll never reads half-written output.
        std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                            "done > \""
                                         << out_.string() << ".tmp\"\nmv \"" << out_.string()
                                         << ".tmp\" \"" << out_.string() << "\"\n";
        // Without the execute bit the script could not be run through PATH.
        fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        path_.emplace("PATH", dir_.string() + ":" + (old ? old : ""));
    }
    void TearDown() override {
        path_.reset();
        fs::remove_all(dir_);
    }
    std::string recorded() {
        // Waits up to 500 times 10 ms, about five seconds, for the script to finish; on timeout
        // the read yields an empty string and the comparison fails.
        for (int i = 0; i < 500 && !fs::exists(out_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(out_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_, out_;
    std::optional<testing::ScopedEnv> path_;
};

TEST_F(OpenPathTest, PassesThePathAsOneArgument) {
    ASSERT_TRUE(open_in_file_manager("/tmp/a folder/with 'quotes' and $HOME").ok());
    EXPECT_EQ(recorded(), "/tmp/a folder/with 'quotes' and $HOME\n");
}

TEST_F(OpenPathTest, PathLookingLikeAnOptionIsMadeAbsolute) {
    ASSERT_TRUE(open_in_file_manager("--help").ok());
    // An argument starting with "--" is expected with the current directory in front, so the
    // opener cannot read it as an option.
    EXPECT_EQ(recorded(), (fs::current_path() / "--help").string() + "\n");
}

TEST_F(OpenPathTest, MissingPathStillSucceeds) {
    EXPECT_TRUE(open_in_file_manager("/no/such/place").ok());
    EXPECT_EQ(recorded(), "/no/such/place\n");
}

TEST_F(OpenPathTest, MissingOpenerGivesTheSystemText) {
    // With PATH reduced to this directory and the script deleted, no opener can be found, and the
    // reported text is the system message for ENOENT.
    setenv("PATH", dir_.string().c_str(), 1);
    fs::remove(dir_ / "xdg-open");
    Status s = open_in_file_manager("/tmp");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "No such file or directory");
}

}  // namespace
}  // namespace hollin
