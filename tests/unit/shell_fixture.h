#pragma once
// A private home, configuration folder, settings file and workspace for one
// test of the application shell. Environment variables are process-wide, and
// every test runs in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run/state.h"
#include "test_util.h"

namespace hollin::testing {

namespace fs = std::filesystem;

class ShellEnv {
  public:
    ShellEnv() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("hollin-shell-" + std::to_string(getpid()) + "-" +
                                           info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir);
        home = dir / "home";
        root = dir / "ws";
        settings = dir / "config" / "settings.json";
        fs::create_directories(home);
        fs::create_directories(root);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("VANTRY_SETTINGS", settings.c_str(), 1);
        setenv("LANGUAGE", "zh_CN", 1);
    }
    ~ShellEnv() { fs::remove_all(dir); }

    App make_app(AppState state = {}) {
        if (state.root.empty()) state.root = root;
        return App::create(std::move(state));
    }

    fs::path dir, home, root, settings;
};

}  // namespace hollin::testing
