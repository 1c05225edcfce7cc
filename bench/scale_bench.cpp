// Start-up and the first refresh on a large generated workspace (a figure,
// not a test): `bench_scale TASKS SHEETS` writes TASKS task files, SHEETS
// pending sheets (half to confirm, half to accept) and 50 projects into a
// fresh workspace under the temp folder, then times, on one process:
// start-up (settings, journal, state), the first overview, task list and
// both pending lists (every file read and parsed), the same again (the kept
// documents), the same as the page asks it (a window of 100 rows of each
// list, nothing changed since), and saving one task twice. One line of tab-separated figures, each
// "wall/processor" milliseconds, and the peak memory in MiB.
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "i18n/lang.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

std::string hex_id(const char* prefix, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%08x", prefix, static_cast<unsigned>(i));
    return buf;
}

void seed(const fs::path& root, int tasks, int sheets) {
    (void)init_workspace(root);
    for (int i = 0; i < 50; ++i) {
        std::ofstream(root / "项目" / ("项目" + std::to_string(i) + ".md"))
            << "---\nID: " << hex_id("p-", i) << "\n---\n代码在 /src/p" << i
            << "，测试跑 make test。\n";
    }
    for (int i = 0; i < tasks; ++i) {
        std::ofstream(root / "任务" / ("任务" + std::to_string(i) + ".md"))
            << "---\nID: " << hex_id("t-", i)
            << "\n定时: " << (i % 2 ? "每 30 分钟" : "工作日 每天 09:30")
            << "\n开启: " << (i % 3 ? "true" : "false") << "\n相关项目: [" << hex_id("p-", i % 50)
            << "]\n超时: 60 分钟\n模式: 敏感需确认\n---\n"
            << std::string(400, 'x') << "\n检查仓库，修好失败的测试。\n";
    }
    for (int i = 0; i < sheets; ++i) {
        std::string kind_dir = i % 2 ? "确认/待确认" : "验收/待验收";
        std::ofstream(root / kind_dir / ("单子" + std::to_string(i) + ".md"))
            << "---\n任务: " << hex_id("t-", tasks ? i % tasks : 0) << "\n标题: 第 " << i
            << " 张\n选项: [同意做, 不做]\n建议: 同意做\n---\n"
            << std::string(600, 'y') << "\n";
    }
}

// Wall time and the process's processor time of one call, in milliseconds:
// on a machine shared with other work the second is the steadier figure.
struct Took {
    double wall = 0;
    double cpu = 0;
};

double cpu_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <typename F>
Took timed(F f) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_ms();
    f();
    return Took{
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
        cpu_ms() - c0};
}

std::string shown(const Took& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f/%.0f", t.wall, t.cpu);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TASKS SHEETS\n", argv[0]);
        return 2;
    }
    const int tasks = std::atoi(argv[1]);
    const int sheets = std::atoi(argv[2]);
    const fs::path dir =
        fs::temp_directory_path() / ("hollin-bench-scale-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path root = dir / "ws";
    const Took seed_took = timed([&] { seed(root, tasks, sheets); });
    {
        std::ofstream(dir / "settings.json")
            << "{\"root\": \"" << root.string() << "\", \"paused\": true}";
    }
    setenv("VANTRY_SETTINGS", (dir / "settings.json").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    // The files were just written: without this their parsed forms would
    // not be kept until they had been left alone a second.
    sleep(1);

    App app;
    const Took start = timed([&] { app = start_up(); });
    CommandTable commands = make_commands(app, ShellServices{});
    auto call = [&](const char* name, const Json& args) {
        const Command& cmd = commands.at(name);
        Result<std::string> r = run_command_text(cmd, name, args);
        return r ? r->size() : 0;
    };
    std::size_t bytes = 0;
    auto refresh = [&](Took out[3]) {
        out[0] = timed([&] { bytes = call("overview", Json::object()); });
        out[1] = timed([&] { bytes = call("list_tasks", Json::object()); });
        out[2] = timed([&] {
            bytes = call("list_pending", Json{{"kind", "confirm"}});
            bytes += call("list_pending", Json{{"kind", "accept"}});
        });
    };
    // The refresh as the page asks it: the rows it draws of each list.
    auto window_refresh = [&](Took out[3]) {
        out[0] = timed([&] { bytes = call("overview", Json::object()); });
        out[1] = timed([&] { bytes = call("list_tasks", Json{{"count", 100u}}); });
        out[2] = timed([&] {
            bytes = call("list_pending", Json{{"kind", "confirm"}, {"count", 100u}});
            bytes += call("list_pending", Json{{"kind", "accept"}, {"count", 100u}});
        });
    };
    Took first[3], second[3], window[3];
    refresh(first);
    refresh(second);
    window_refresh(window);
    window_refresh(window);
    // The task halfway down the folder: a lookup by id meets half the files.
    std::vector<Task> all = load_tasks(root);
    Task edited = all[all.size() / 2];
    edited.body += "\n再加一句。\n";
    const Took save = timed([&] { (void)store_task(root, edited); });
    edited.body += "\n又一句。\n";
    const Took save_again = timed([&] { (void)store_task(root, edited); });

    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "tasks\tsheets\tseed\tstart_up\toverview1\tlist_tasks1\tlist_pending1\toverview2\t"
        "list_tasks2\tlist_pending2\toverview_w\tlist_tasks_w\tlist_pending_w\tsave_task1\t"
        "save_task2\tpeak_mib\n");
    std::printf("%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%ld\n", tasks, sheets,
                shown(seed_took).c_str(), shown(start).c_str(), shown(first[0]).c_str(),
                shown(first[1]).c_str(), shown(first[2]).c_str(), shown(second[0]).c_str(),
                shown(second[1]).c_str(), shown(second[2]).c_str(), shown(window[0]).c_str(),
                shown(window[1]).c_str(), shown(window[2]).c_str(), shown(save).c_str(),
                shown(save_again).c_str(), ru.ru_maxrss / 1024);
    (void)bytes;
    fs::remove_all(dir);
    return 0;
}
