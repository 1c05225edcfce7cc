// The page's refresh every 2 seconds asks for the overview, the task list and
// both pending lists. Measured on a workspace of 200 tasks, 300 pending
// sheets, 50 projects and a 1000-run journal, beside a loop that only reads
// the same files once each (listing the folders and reading every document
// and the journal). Target: within 1.5x of the plain reads and under 8 ms.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "i18n/lang.h"
#include "plain_read.h"
#include "run/journal.h"
#include "ws/projects.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

struct Workspace {
    fs::path dir;
    App app;
    CommandTable commands;

    Workspace() {
        dir = fs::temp_directory_path() / ("hollin-bench-refresh-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::path root = dir / "ws";
        setenv("VANTRY_SETTINGS", (dir / "settings.json").c_str(), 1);
        apply_lang("zh");
        (void)init_workspace(root);
        std::vector<std::string> project_ids;
        for (int i = 0; i < 50; ++i) {
            auto id = store_project(root, "", "项目" + std::to_string(i),
                                    "代码在 /src/p" + std::to_string(i) + "，测试跑 make test。\n");
            if (id) project_ids.push_back(*id);
        }
        std::vector<std::string> task_ids;
        for (int i = 0; i < 200; ++i) {
            Task t;
            t.name = "任务" + std::to_string(i);
            t.schedule = i % 2 ? "每 30 分钟" : "工作日 每天 09:30";
            t.projects = {project_ids[i % project_ids.size()]};
            t.body = std::string(400, 'x') + "\n检查仓库，修好失败的测试。\n";
            auto id = store_task(root, t);
            if (id) task_ids.push_back(*id);
        }
        for (int i = 0; i < 300; ++i) {
            std::string kind_dir = i % 2 ? "确认/待确认" : "验收/待验收";
            std::ofstream(root / kind_dir / ("单子" + std::to_string(i) + ".md"))
                << "---\n任务: " << task_ids[i % task_ids.size()] << "\n标题: 第 " << i
                << " 张\n选项: [同意做, 不做]\n建议: 同意做\n---\n"
                << std::string(600, 'y') << "\n";
        }
        std::ofstream journal(journal_path(root));
        AppState state;
        state.root = root;
        for (int i = 0; i < 1000; ++i) {
            Run r;
            r.id = 1700000000000ull + i;
            r.task_id = task_ids[i % task_ids.size()];
            r.task = "任务" + std::to_string(i % task_ids.size());
            r.start = "2026-03-14T08:00:00+01:00";
            r.end = "2026-03-14T08:05:00+01:00";
            r.status = i % 7 ? "ok" : "failed";
            r.summary = "做完了，改了三个文件，测试都过了。";
            r.log = (root / ".vantry/logs/x.jsonl").string();
            journal << run_to_json(r) << "\n";
        }
        journal.close();
        state.runs = load_runs(root);
        app = App::create(std::move(state));
        commands = make_commands(app, ShellServices{});
    }
    ~Workspace() { fs::remove_all(dir); }

    fs::path root() const { return dir / "ws"; }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

std::string call(const std::string& name, const Json& args) {
    const Command& cmd = workspace().commands.at(name);
    Result<std::string> r = run_command_text(cmd, name, args);
    return r ? *r : r.error();
}

void BM_Refresh(benchmark::State& state) {
    workspace();
    Json none = Json::object();
    Json confirm = {{"kind", "confirm"}};
    Json accept = {{"kind", "accept"}};
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = call("overview", none).size() + call("list_tasks", none).size() +
                call("list_pending", confirm).size() + call("list_pending", accept).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

// Each command of the refresh on its own, to see where the time goes.
void BM_Command(benchmark::State& state, const char* name, const char* args) {
    workspace();
    Json a = Json::parse(args);
    for (auto _ : state) benchmark::DoNotOptimize(call(name, a).size());
}
BENCHMARK_CAPTURE(BM_Command, overview, "overview", "{}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Command, list_tasks, "list_tasks", "{}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Command, list_pending, "list_pending", R"({"kind":"confirm"})")
    ->Unit(benchmark::kMillisecond);

using bench::read_folder;
using bench::read_whole;

size_t read_documents(const std::string& root, int task_passes, int sheet_passes) {
    size_t bytes = 0;
    for (int i = 0; i < task_passes; ++i) {
        bytes += read_folder(root + "/项目") + read_folder(root + "/任务") +
                 read_whole(root + "/.vantry/order.json");
    }
    for (int i = 0; i < sheet_passes; ++i) {
        bytes += read_folder(root + "/确认/待确认") + read_folder(root + "/验收/待验收");
    }
    return bytes;
}

// Every file the refresh looks at, read once.
void BM_ReadSameFiles(benchmark::State& state) {
    std::string root = workspace().root().string();
    for (auto _ : state) benchmark::DoNotOptimize(read_documents(root, 1, 1));
}
BENCHMARK(BM_ReadSameFiles)->Unit(benchmark::kMillisecond);

// The same files as often as the four commands read them: the task and
// project folders three times (the task list and each pending list name the
// sheets' tasks), the sheets twice (counted by the overview, then listed).
void BM_ReadAsOftenAsTheCommands(benchmark::State& state) {
    std::string root = workspace().root().string();
    for (auto _ : state) benchmark::DoNotOptimize(read_documents(root, 3, 2));
}
BENCHMARK(BM_ReadAsOftenAsTheCommands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
