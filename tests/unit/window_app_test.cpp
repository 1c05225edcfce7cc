#include "app/window_app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with no arguments, capturing both streams.
Outcome run(const fs::path& exe) {
    Outcome o;
    testing::TempDir dir("hollin-run");
    std::string cmd = "'" + exe.string() + "' >'" + (dir / "out").string() + "' 2>'" +
                      (dir / "err").string() + "' </dev/null";
    int status = std::system(cmd.c_str());
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    o.out = testing::get_file(dir / "out");
    o.err = testing::get_file(dir / "err");
    return o;
}

// Copies the executable and the core library, without the window module,
// into `dir`; the copied executable.
fs::path hollin_without_module(const testing::TempDir& dir) {
    fs::path bin(HOLLIN_BINARY_DIR);
    fs::copy_file(bin / "hollin", dir / "hollin");
    fs::copy_file(bin / "libhollin-core.so", dir / "libhollin-core.so");
    return dir / "hollin";
}

// Window mode without its module beside the executable: a message on
// standard error and exit code 101, nothing on standard output.
TEST(WindowApp, MissingModuleEndsWith101) {
    testing::TempDir dir("hollin-nomodule");
    Outcome o = run(hollin_without_module(dir));
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("libhollin-gtk.so"), std::string::npos) << o.err;
}

// A module that lacks the entry point is refused the same way.
TEST(WindowApp, ModuleWithoutEntryEndsWith101) {
    testing::TempDir dir("hollin-badmodule");
    fs::path hollin = hollin_without_module(dir);
    // Any shared object without the entry will do; the brotli decoder is
    // installed wherever the module builds.
    fs::path stranger;
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/libbrotlidec.so.1", "/lib/x86_64-linux-gnu/libbrotlidec.so.1",
          "/usr/lib/libbrotlidec.so.1", "/usr/lib64/libbrotlidec.so.1"}) {
        if (fs::exists(p)) stranger = p;
    }
    if (stranger.empty()) GTEST_SKIP() << "no libbrotlidec.so.1 found";
    fs::copy_file(stranger, dir / "libhollin-gtk.so");
    Outcome o = run(hollin);
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("hollin_gtk_run"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace hollin
