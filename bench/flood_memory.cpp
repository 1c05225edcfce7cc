// Memory of the program while an agent floods its output: a task run and a
// discussion against the fake agent writing as fast as it can, each for up
// to the given number of seconds, with the resident set size sampled every
// 100 ms. Prints the start, the peak and the end figure of each.
//   bench_flood_memory <fake claude> [seconds]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "acct/credential_store.h"
#include "discuss/discussion_run.h"
#include "run/state.h"
#include "run/task_run.h"
#include "run/worker.h"
#include "ws/workspace.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

long rss_kib() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct Sampler {
    std::atomic<bool> done{false};
    long start = rss_kib(), peak = start;
    std::thread thread{[this] {
        while (!done) {
            peak = std::max(peak, rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }};
    void report(const char* what, double seconds, const std::string& how) {
        done = true;
        thread.join();
        std::printf("%-12s %5.1f s  rss start %6ld KiB  peak %6ld KiB  end %6ld KiB  (%s)\n", what,
                    seconds, start, peak, rss_kib(), how.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <fake claude> [seconds]\n", argv[0]);
        return 2;
    }
    // As the program sets it where it starts.
    map_large_allocations();
    const fs::path claude = fs::absolute(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const fs::path dir = fs::temp_directory_path() / ("hollin-flood-" + std::to_string(getpid()));
    const fs::path root = dir / "ws";
    fs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    (void)init_workspace(root);
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    const fs::path scenario = dir / "scenario";
    std::ofstream(scenario) << "flood -1\n";
    ::setenv("FAKE_CLAUDE_SCENARIO", scenario.c_str(), 1);

    AppState state;
    state.root = root;
    state.path_env = "/usr/bin:/bin";
    state.claude = claude;
    App app = App::create(std::move(state));

    RunOptions options;
    // The task's one-minute limit lasts `seconds`; the discussion's sixty do.
    options.minute = std::chrono::milliseconds(seconds * 1000);
    Task task;
    task.id = "t-f100d000";
    task.name = "flood";
    task.timeout_min = 1;
    {
        Run r;
        r.id = 1;
        r.status = "running";
        app.lock()->runs.push_back(r);
    }
    const fs::path log = root / ".vantry/logs/flood.jsonl";
    {
        Sampler s;
        auto t0 = std::chrono::steady_clock::now();
        RunOutcome out = run_task(app, task, claude, root, "/usr/bin:/bin", log, 1, options);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        std::size_t steps = app.lock()->runs[0].steps.size();
        s.report("task run", took.count(),
                 out.status + ", " + std::to_string(steps) + " steps, log " +
                     std::to_string(fs::file_size(log) >> 20) + " MiB");
    }
    {
        fs::create_directories(root / "确认/待确认");
        std::ofstream(root / "确认/待确认/flood.md") << "---\n任务: flood\n标题: flood\n---\nx\n";
        options.minute = std::chrono::milliseconds(seconds * 1000 / 60);
        Sampler s;
        auto t0 = std::chrono::steady_clock::now();
        auto r = run_discussion(app, "confirm", "flood.md", "go", options);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        s.report("discussion", took.count(), r ? "reply" : r.error());
    }
    fs::remove_all(dir);
    return 0;
}
