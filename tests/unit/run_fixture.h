// A workspace, a shared state and the fake agent for tests of agent runs.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "acct/account.h"
#include "acct/credential_store.h"
#include "platform/known_folders.h"
#include "platform/proc_tree.h"
#include "platform/process.h"
#include "run/notifier.h"
#include "run/state.h"
#include "run/task_run.h"
#include "run/worker.h"
#include "test_util.h"
#include "ws/tasks.h"

namespace hollin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kFakeClaude = HOLLIN_BINARY_DIR "/fake-agent/claude";
inline const std::string kHollin = HOLLIN_BINARY_DIR "/hollin";
inline const std::string kAgentFixtures = HOLLIN_FIXTURES_DIR "/agent";

inline std::vector<pid_t> read_pids(const fs::path& path) {
    std::vector<pid_t> pids;
    std::ifstream f(path);
    for (pid_t p; f >> p;) pids.push_back(p);
    return pids;
}

// Live processes whose working folder is `dir` or lies inside it.
inline std::vector<pid_t> processes_in(const fs::path& dir) {
    std::vector<pid_t> found;
    const std::string prefix = dir.string() + "/";
    for (const ProcInfo& p : list_processes()) {
        std::error_code ec;
        fs::path cwd = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec);
        if (ec) continue;
        const std::string s = cwd.string();
        if (s == dir.string() || s.starts_with(prefix)) found.push_back(p.pid);
    }
    return found;
}

// Waits until no live process works in `dir`; true when none is left.
inline bool none_left_in(const fs::path& dir) {
    for (int i = 0; i < 200; ++i) {
        if (processes_in(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return processes_in(dir).empty();
}

// Whether a process other than this one has a file of `dir` open.
inline bool files_held_in(const fs::path& dir) {
    const std::string prefix = dir.string() + "/";
    const std::string self = std::to_string(::getpid());
    for (const ProcInfo& p : list_processes()) {
        const std::string pid = std::to_string(p.pid);
        if (pid == self) continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
            std::error_code link_ec;
            const fs::path target = fs::read_symlink(fd.path(), link_ec);
            if (!link_ec && target.string().starts_with(prefix)) return true;
        }
    }
    return false;
}

// Waits until no other process holds a file of `dir`: a program killed
// while it forked holds its files in the copy until that copy execs or
// dies, which on a loaded machine can come after the program's own end.
inline bool files_let_go_in(const fs::path& dir) {
    for (int i = 0; i < 500; ++i) {
        if (!files_held_in(dir)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !files_held_in(dir);
}

// Waits until the process is gone (a killed process takes a moment).
inline bool gone(pid_t pid) {
    for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
    return !process_alive(pid);
}

// A keeper that stops itself before its first report, as an agent can stop
// it: a script in `dir` started in the keeper's place, with the keeper's
// arguments and descriptors. It first leaves a process of the run (in the
// agent's working folder, holding the report pipe too), then stops. Given
// `once`, it does so only while that file exists, which it removes; else it
// runs the real keeper.
inline fs::path stalling_keeper(const fs::path& dir, const fs::path& once = {}) {
    const fs::path script = dir / "stalling-keeper";
    std::string text = "#!/bin/sh\n";
    if (!once.empty())
        text += "if [ -e '" + once.string() + "' ]; then rm '" + once.string() + "'\n";
    text += "sleep 300 &\nkill -STOP $$\n";
    if (!once.empty()) text += "fi\n";
    text += "exec '" + kHollin + "' \"$@\"\n";
    put_file(script, text);
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Starts keepers from `program` and with `grace` for as long as it lives.
class KeeperStandIn {
  public:
    KeeperStandIn(const fs::path& program, std::chrono::milliseconds grace = keeper_grace())
        : grace_(keeper_grace()) {
        set_keeper_program(program.string());
        set_keeper_grace(grace);
    }
    ~KeeperStandIn() {
        set_keeper_program(kHollin);
        set_keeper_grace(grace_);
    }
    KeeperStandIn(const KeeperStandIn&) = delete;
    KeeperStandIn& operator=(const KeeperStandIn&) = delete;

  private:
    std::chrono::milliseconds grace_;
};

// Records every notification instead of showing it.
class RecordingNotifier : public Notifier {
  public:
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mu_);
        calls_.emplace_back(title, body);
    }
    std::vector<std::pair<std::string, std::string>> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// Says nothing: for runs whose notifications no test looks at.
class SilentNotifier : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override {}
};

class RunFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised names hold "/": one flat folder per test all the same.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root_ =
            fs::temp_directory_path() / ("hollin-run-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / ".vantry/logs");
        fs::create_directories(root_ / "home");
        fs::create_directories(dump());
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("FAKE_CLAUDE_DUMP", dump().c_str(), 1);
        ::unsetenv("FAKE_CLAUDE_NO_STDIN");
        store_ = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store_);
        AppState state;
        state.root = root_;
        state.path_env = "/usr/bin:/bin";
        state.claude = fs::path(kFakeClaude);
        app_ = App::create(std::move(state));
        options_.minute = 200ms;
        options_.exe = kHollin;
        EXITING = false;
    }

    void TearDown() override {
        EXITING = false;
        for (pid_t pid : read_pids(dump() / "grandchild.pid")) EXPECT_TRUE(gone(pid)) << pid;
        for (pid_t pid : read_pids(dump() / "pid")) EXPECT_TRUE(gone(pid)) << pid;
        ::unsetenv("FAKE_CLAUDE_SCENARIO");
        ::unsetenv("FAKE_CLAUDE_DUMP");
        ::unsetenv("FAKE_CLAUDE_NO_STDIN");
        set_credential_store(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path dump() const { return root_ / "dump"; }

    // Runs the task `id` in a forked copy of this program, killed with
    // SIGKILL `delay` after the run shows in the list, the first moment the
    // page could show it; the wait status of the copy, or -2 when its files
    // are still held after that.
    int run_killed_after_it_shows(Notifier& notifier, const std::string& id,
                                  std::chrono::microseconds delay) {
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) {
            auto newest = [this]() -> std::uint64_t {
                auto state = app_.lock();
                return state->runs.empty() ? 0 : state->runs.back().id;
            };
            const std::uint64_t listed = newest();
            // As the page sees it: polls until the run is listed. A run that
            // fails at once (on a full disk, say) can be current and over
            // between two polls, so being current is not what is waited for.
            (void)enqueue_task(app_, id);
            std::thread worker([&] { run_next_task(app_, notifier, options_); });
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (newest() == listed) {
                if (std::chrono::steady_clock::now() > give_up) ::_exit(3);
            }
            const auto at = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < at) {
            }
            ::kill(::getpid(), SIGKILL);
            worker.join();
            ::_exit(4);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        // The next start comes once the killed program is wholly gone.
        if (!files_let_go_in(root_)) return -2;
        return status;
    }

    void scenario(const std::string& text) {
        fs::path file = root_ / "scenario";
        put_file(file, text);
        ::setenv("FAKE_CLAUDE_SCENARIO", file.c_str(), 1);
    }

    // An account whose secret the agent sees in its environment.
    void add_apikey_account(const std::string& name, const std::string& var,
                            const std::string& secret) {
        Account a;
        a.name = name;
        a.kind = "apikey";
        a.fields["var"] = var;
        add_account(a, secret);
    }

    // An ssh account with a private key: the agent gets the key as a file
    // named by VANTRY_<NAME>_KEY_FILE.
    void add_ssh_account(const std::string& name, const std::string& key) {
        Account a;
        a.name = name;
        a.kind = "ssh";
        a.fields["host"] = "git.example.org";
        a.fields["user"] = "deploy";
        add_account(a, key);
    }

    void add_account(const Account& a, const std::string& secret) {
        ASSERT_TRUE(prepare_config_dir().ok());
        std::vector<Account> list = load_accounts();
        list.push_back(a);
        ASSERT_TRUE(write_accounts(list).ok());
        ASSERT_TRUE(store_->write(a.name, secret).ok());
    }

    // A daily task stored in the workspace, which must be made first; its id,
    // or "" when it could not be stored.
    std::string add_task(const std::string& name, std::uint64_t timeout_min = 60) {
        Task t;
        t.name = name;
        t.schedule = "每天 09:00";
        t.timeout_min = timeout_min;
        t.body = "Body of " + name;
        auto id = store_task(root_, t);
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
        return id.ok() ? *id : "";
    }

    Task task(std::uint64_t timeout_min = 60) const {
        Task t;
        t.id = "t-0a1b2c3d";
        t.name = "nightly";
        t.body = "Check the issues.";
        t.timeout_min = timeout_min;
        return t;
    }

    // The run record the worker would have made, then the run itself.
    RunOutcome run(const Task& t, std::uint64_t run_id = 7) {
        {
            auto state = app_.lock();
            hollin::Run r;
            r.id = run_id;
            r.task_id = t.id;
            r.task = t.name;
            r.status = "running";
            r.log = log_path().string();
            state->runs.push_back(r);
            state->current = run_id;
        }
        return run_task(app_, t, kFakeClaude, root_, "/usr/bin:/bin", log_path(), run_id, options_);
    }

    std::vector<Step> steps(std::uint64_t run_id = 7) const {
        auto state = app_.lock();
        for (const hollin::Run& r : state->runs)
            if (r.id == run_id) return held_steps(r.steps);
        return {};
    }

    fs::path log_path() const { return root_ / ".vantry/logs/run.jsonl"; }

    fs::path root_;
    App app_;
    RunOptions options_;
    std::shared_ptr<MemoryCredentialStore> store_;
};

}  // namespace hollin::testing
