#include "app/window_app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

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
    fs::path dir = fs::temp_directory_path() / ("hollin-run-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string cmd = "'" + exe.string() + "' >'" + (dir / "out").string() + "' 2>'" +
                      (dir / "err").string() + "' </dev/null";
    int status = std::system(cmd.c_str());
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    auto slurp = [](const fs::path& p) {
        std::string s;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::array<char, 4096> buf;
            size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) s.append(buf.data(), n);
            std::fclose(f);
        }
        return s;
    };
    o.out = slurp(dir / "out");
    o.err = slurp(dir / "err");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return o;
}

// Window mode without its module beside the executable: a message on
// standard error and exit code 101, nothing on standard output.
TEST(WindowApp, MissingModuleEndsWith101) {
    fs::path bin(HOLLIN_BINARY_DIR);
    fs::path dir = fs::temp_directory_path() /
                   ("hollin-nomodule-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::copy_file(bin / "hollin", dir / "hollin");
    fs::copy_file(bin / "libhollin-core.so", dir / "libhollin-core.so");
    Outcome o = run(dir / "hollin");
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("libhollin-gtk.so"), std::string::npos) << o.err;
    fs::remove_all(dir, ec);
}

// A module that lacks the entry point is refused the same way.
TEST(WindowApp, ModuleWithoutEntryEndsWith101) {
    fs::path bin(HOLLIN_BINARY_DIR);
    fs::path dir = fs::temp_directory_path() /
                   ("hollin-badmodule-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::copy_file(bin / "hollin", dir / "hollin");
    fs::copy_file(bin / "libhollin-core.so", dir / "libhollin-core.so");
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
    Outcome o = run(dir / "hollin");
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("hollin_gtk_run"), std::string::npos) << o.err;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace hollin
