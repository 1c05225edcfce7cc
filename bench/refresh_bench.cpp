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
#include <string>
#include <vector>

#include "app/commands.h"
#include "i18n/lang.h"
#include "plain_read.h"
#include "run/journal.h"
#include "seed.h"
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
        bench::seed_workspace(root, 1);
        AppState state;
        state.root = root;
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
