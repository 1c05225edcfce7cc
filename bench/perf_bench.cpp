// Each figure of the program's performance beside a baseline measured in the
// same run, printed as a ratio (absolute times on a shared machine swing by a
// third; the ratios hold better):
//
//   refresh      the page's refresh set (overview, list_tasks, list_pending x2)
//                on 200 tasks, 300 sheets, 50 projects and a 1000-run journal,
//                beside a loop that reads every file of that set once
//   refresh x10  the same on ten times the workspace
//   output       agent output through a whole task run (read, mask 20
//                secrets, log, parse, steps), beside `cat` of the same bytes
//                to a file
//   memory       the peak resident memory of that run beside the memory
//                before it
//   run_steps    a poll for the 10 newest steps of a run holding 1,000,000
//                steps, beside the same poll on a run holding 1,000
//   journal      loading a 10,000-line journal at start, beside reading the
//                file once; the same with a last line of 64 MiB without a
//                line feed
//   huge         the refresh set with a 1 TiB sparse file in each folder it
//                reads, beside the same without them; a 1 TiB journal's load
//   log          opening a finished run of 1k to 1M steps from its log,
//                beside reading the log whole
//   results      the history's refresh (overview, list_tasks, list_runs)
//                after three task runs whose results were 15 MiB each, beside
//                the same after one short result; the same with a journal of
//                forty 1 MiB summaries, beside one of short summaries
//
// Usage: bench_perf [refresh|output|steps|journal|huge|log|results|seed DIR]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "acct/account.h"
#include "acct/credential_store.h"
#include "app/commands.h"
#include "app/run_listing.h"
#include "i18n/lang.h"
#include "plain_read.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "run/current_run.h"
#include "run/journal.h"
#include "run/task_run.h"
#include "run/worker.h"
#include "seed.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace hollin;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `reps` timings of fn, in milliseconds.
double median_ms(int reps, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        fn();
        t.push_back(ms_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void row(const char* what, const std::string& value, const std::string& base, double ratio,
         const char* target) {
    std::printf("%-34s %16s  %22s  %7.2fx   %s\n", what, value.c_str(), base.c_str(), ratio,
                target);
    std::fflush(stdout);
}

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

fs::path scratch_dir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("hollin-bench-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---- workspace --------------------------------------------------------------

using bench::sample_run;
using bench::seed_workspace;

using bench::read_folder;
using bench::read_whole;

// Every file the refresh set looks at, read once.
size_t plain_read(const std::string& root) {
    return read_folder(root + "/项目") + read_folder(root + "/任务") +
           read_whole(root + "/.vantry/order.json") + read_folder(root + "/确认/待确认") +
           read_folder(root + "/验收/待验收");
}

void bench_refresh(int scale, int reps) {
    fs::path dir = scratch_dir("refresh");
    fs::path root = dir / "ws";
    setenv("VANTRY_SETTINGS", (dir / "settings.json").c_str(), 1);
    apply_lang("zh");
    seed_workspace(root, scale);
    // A workspace's files are normally older than the second within which a
    // freshly written file is read again at every refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    AppState state;
    state.root = root;
    state.runs = load_runs(root);
    App app = App::create(std::move(state));
    CommandTable commands = make_commands(app, ShellServices{});
    auto call = [&](const char* name, const Json& args) {
        Result<std::string> r = run_command_text(commands.at(name), name, args);
        return r ? r->size() : r.error().size();
    };
    Json none = Json::object();
    Json confirm = {{"kind", "confirm"}};
    Json accept = {{"kind", "accept"}};
    size_t sink = 0;
    auto refresh = [&] {
        sink += call("overview", none) + call("list_tasks", none) + call("list_pending", confirm) +
                call("list_pending", accept);
    };
    // The same set as the page asks it: the rows it draws of each list.
    Json tasks_window = {{"count", 100u}};
    Json confirm_window = {{"kind", "confirm"}, {"count", 100u}};
    Json accept_window = {{"kind", "accept"}, {"count", 100u}};
    auto page_refresh = [&] {
        sink += call("overview", none) + call("list_tasks", tasks_window) +
                call("list_pending", confirm_window) + call("list_pending", accept_window);
    };
    refresh();  // the first refresh after start may do more than the later ones
    page_refresh();
    std::string r = root.string();
    // Interleaved so that all see the same load of the machine.
    std::vector<double> mine, windows, base;
    for (int i = 0; i < reps; ++i) {
        mine.push_back(median_ms(1, refresh));
        windows.push_back(median_ms(1, page_refresh));
        base.push_back(median_ms(1, [&] { sink += plain_read(r); }));
    }
    std::sort(mine.begin(), mine.end());
    std::sort(windows.begin(), windows.end());
    std::sort(base.begin(), base.end());
    double m = mine[mine.size() / 2], w = windows[windows.size() / 2], b = base[base.size() / 2];
    std::string what =
        scale == 1 ? "refresh set" : "refresh set, workspace x" + std::to_string(scale);
    row(what.c_str(), fmt("%.2f ms", m), fmt("plain read %.2f ms", b), m / b,
        scale == 1 ? "<= 1.5x and < 8 ms" : "< 100 ms");
    what += " as the page asks it (100 rows, idle)";
    row(what.c_str(), fmt("%.2f ms", w), fmt("plain read %.2f ms", b), w / b, "");
    if (sink == 0) std::puts("(nothing read)");
    fs::remove_all(dir);
}

// ---- huge sparse files -------------------------------------------------------

long status_kib(const char* key);

// Places where a file that claims a terabyte (and takes no disk space) is
// refused by the size bound instead of being read.
const char* const kHugeFiles[] = {"任务/.cache.md", "项目/big.md", "确认/待确认/big.md",
                                  "验收/待验收/big.md", ".vantry/order.json"};

void bench_huge(int reps) {
    fs::path dir = scratch_dir("huge");
    fs::path root = dir / "ws";
    setenv("VANTRY_SETTINGS", (dir / "settings.json").c_str(), 1);
    apply_lang("zh");
    seed_workspace(root, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    AppState state;
    state.root = root;
    App app = App::create(std::move(state));
    CommandTable commands = make_commands(app, ShellServices{});
    size_t sink = 0;
    auto refresh = [&] {
        for (const char* name : {"overview", "list_tasks"}) {
            Result<std::string> r = run_command_text(commands.at(name), name, Json::object());
            sink += r ? r->size() : 0;
        }
        for (const char* kind : {"confirm", "accept"}) {
            Result<std::string> r =
                run_command_text(commands.at("list_pending"), "list_pending", {{"kind", kind}});
            sink += r ? r->size() : 0;
        }
    };
    refresh();
    double clean = median_ms(reps, refresh);
    for (const char* rel : kHugeFiles) {
        fs::path at = root / rel;
        std::ofstream(at).close();
        if (::truncate(at.c_str(), off_t{1} << 40) != 0) std::perror(rel);
    }
    const long rss_before = status_kib("VmRSS:");
    refresh();
    // A file made a moment ago may change again within its stamp's tick
    // unseen: its folder is read again at each load until the file has been
    // left alone a second. The workspace was measured after that wait, and
    // so are the large files, so that the two differ by those files alone;
    // the refreshes of that first second are shown apart.
    double fresh = median_ms(reps, refresh);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    refresh();
    double huge = median_ms(reps, refresh);
    const long peak_growth = status_kib("VmHWM:") - rss_before;
    row("refresh set, 1 TiB file in each folder", fmt("%.2f ms", huge),
        fmt("without them %.2f ms", clean), huge / clean, "<= 1.2x");
    row("  in the second after they were made", fmt("%.2f ms", fresh),
        fmt("without them %.2f ms", clean), fresh / clean, "");
    row("  peak memory growth", fmt("%ld KiB", std::max(0L, peak_growth)), "-", 0, "< 16 MiB");

    // A journal that claims a terabyte after its last line feed.
    fs::path journal = journal_path(root);
    std::ofstream(journal).close();
    if (::truncate(journal.c_str(), off_t{1} << 40) != 0) std::perror("journal");
    double load = median_ms(5, [&] { sink += load_runs(root).size() + 1; });
    row("journal load, 1 TiB of zeros", fmt("%.2f ms", load), "-", 0, "< 2 s");
    if (sink == 0) std::puts("(nothing read)");
    fs::remove_all(dir);
}

// ---- agent output ------------------------------------------------------------

long status_kib(const char* key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}

// CPU time of this process so far (all threads, user and system).
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Wall time of a child process, its standard output sent to `out`.
double child_ms(char* const argv[], const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ) != 0) return 0;
    int status;
    waitpid(pid, &status, 0);
    double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&fa);
    return ms;
}

// Wall time of `cat in > out`.
double cat_ms(const fs::path& in, const fs::path& out) {
    std::string in_s = in.string();
    char* argv[] = {const_cast<char*>("cat"), in_s.data(), nullptr};
    return child_ms(argv, out);
}

// Wall time of `cat in | cat > out`: the same bytes through a pipe, as the
// agent's output reaches any reader.
double piped_cat_ms(const fs::path& in, const fs::path& out) {
    std::string script = "cat '" + in.string() + "' | cat";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
    return child_ms(argv, out);
}

void bench_output(long lines) {
    fs::path dir = scratch_dir("output");
    fs::path root = dir / "ws";
    fs::create_directories(root / ".vantry/logs");
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    apply_lang("zh");

    // The captured lines of the real agent, repeated.
    std::vector<std::string> sample;
    std::string result;  // one result line ends the run, as the agent's does
    for (const char* name :
         {"stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl"}) {
        std::ifstream f(std::string(HOLLIN_BENCH_DATA) + "/agent/" + name);
        for (std::string line; std::getline(f, line);) {
            if (line.find("\"type\":\"result\"") == std::string::npos)
                sample.push_back(line);
            else if (result.empty())
                result = line;
        }
    }
    fs::path input = dir / "lines.jsonl";
    {
        std::ofstream f(input, std::ios::binary);
        for (long i = 0; i + 1 < lines; ++i) f << sample[i % sample.size()] << '\n';
        f << result << '\n';
    }
    // An agent that only prints the lines.
    fs::path agent = dir / "claude";
    {
        std::ofstream f(agent);
        f << "#!/bin/sh\nexec cat '" << input.string() << "'\n";
    }
    fs::permissions(agent, fs::perms::owner_all);

    auto store = std::make_shared<MemoryCredentialStore>();
    set_credential_store(store);
    (void)prepare_config_dir();
    std::vector<Account> accounts;
    for (int i = 0; i < 20; ++i) {
        Account a;
        a.name = "key" + std::to_string(i);
        a.kind = "apikey";
        a.fields["var"] = "BENCH_KEY_" + std::to_string(i);
        accounts.push_back(a);
        (void)store->write(a.name, "ghp_" + std::string(16 + i, static_cast<char>('A' + i)));
    }
    (void)write_accounts(accounts);

    double cat = std::min(cat_ms(input, dir / "cat.out"), cat_ms(input, dir / "cat.out"));
    double piped =
        std::min(piped_cat_ms(input, dir / "cat.out"), piped_cat_ms(input, dir / "cat.out"));
    fs::remove(dir / "cat.out");

    AppState state;
    state.root = root;
    App app = App::create(std::move(state));
    Task task;
    task.id = "t-0a1b2c3d";
    task.name = "bench";
    task.timeout_min = 60;
    {
        auto st = app.lock();
        Run r;
        r.id = 1;
        r.task_id = task.id;
        r.task = task.name;
        r.status = "running";
        r.log = (root / ".vantry/logs/run.jsonl").string();
        st->runs.push_back(r);
        st->current = 1;
    }
    long before_kib = status_kib("VmRSS:");
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";  // the peak starts again from here
    }
    auto start = Clock::now();
    const double cpu_before = cpu_ms();
    RunOutcome out =
        run_task(app, task, agent, root, "/usr/bin:/bin", root / ".vantry/logs/run.jsonl", 1);
    double run = ms_since(start);
    const double cpu = cpu_ms() - cpu_before;
    long peak_kib = status_kib("VmHWM:");
    size_t steps = 0;
    {
        auto st = app.lock();
        steps = st->runs.back().steps.size();
    }
    double rate = lines / (run / 1000.0), cat_rate = lines / (cat / 1000.0);
    row("agent output (lines/s)", fmt("%.0f k/s", rate / 1000),
        fmt("cat %.0f k/s", cat_rate / 1000), cat_rate / rate, ">= 600 k/s (<= 3.5x)");
    double before_mib = before_kib / 1024.0, peak_mib = peak_kib / 1024.0;
    row(("peak memory, " + std::to_string(lines) + "-line run").c_str(), fmt("%.0f MiB", peak_mib),
        fmt("before %.0f MiB", before_mib), peak_mib / before_mib,
        fmt("<= %.0f MiB (2x + 50)", 2 * before_mib + 50).c_str());
    std::printf("    (%s, %zu steps held; the run took %.0f ms, %.0f ms of it on a CPU)\n",
                out.status.c_str(), steps, run, cpu);
    std::printf("    (the same bytes through a pipe, cat | cat > file: %.0f k/s, %.2fx cat)\n",
                lines / piped, piped / cat);
    set_credential_store(nullptr);
    fs::remove_all(dir);
}

// ---- run_steps ----------------------------------------------------------------

void bench_steps() {
    auto poll_ms = [](size_t held) {
        AppState state;
        Run r;
        r.id = 1;
        r.task = "bench";
        r.status = "running";
        for (size_t i = 0; i < held; ++i) {
            r.steps.push_back(Step{"08:00:00", "tool", "Bash\tmake test " + std::to_string(i)});
        }
        state.runs.push_back(std::move(r));
        state.current = 1;
        App app = App::create(std::move(state));
        size_t sink = 0;
        double t = median_ms(21, [&] { sink += run_steps(app, 1, held - 10).size(); });
        if (sink == 0) std::puts("(no steps)");
        return t;
    };
    double small = poll_ms(1000), big = poll_ms(1000000);
    row("run_steps poll, 1M steps held", fmt("%.3f ms", big), fmt("1k held %.3f ms", small),
        big / small, "proportional to new steps (~1x)");
}

// ---- journal -----------------------------------------------------------------

void bench_journal() {
    fs::path root = scratch_dir("journal");
    fs::create_directories(root / ".vantry");
    {
        std::ofstream journal(journal_path(root));
        for (int i = 0; i < 10000; ++i) {
            journal << run_to_json(sample_run(root, i, "t-0000" + std::to_string(i % 200),
                                              "任务" + std::to_string(i % 200)))
                    << "\n";
        }
    }
    size_t sink = 0;
    std::string path = journal_path(root).string();
    double base = median_ms(21, [&] { sink += read_whole(path); });
    double load = median_ms(21, [&] { sink += load_runs(root).size(); });
    row("journal load, 10,000 lines", fmt("%.2f ms", load), fmt("read file %.3f ms", base),
        load / base, "<= 10 ms");

    // What each task run adds for a killed program: its record written at
    // the start and removed at the end, beside a plain whole-file write of
    // the same bytes; and a start that finds a record left over.
    Run current = sample_run(root, 10000, "t-00001", "任务1");
    const std::string text = run_to_json(current);
    const fs::path plain = root / ".vantry/plain.json";
    double write = median_ms(21, [&] { (void)write_file_replace(plain, text); });
    double record = median_ms(21, [&] {
        UniqueFd held = record_current_run(root, current);
        forget_current_run(root, current.id);
    });
    row("run record, written and removed", fmt("%.3f ms", record),
        fmt("atomic write %.3f ms", write), record / write, "<= 3x");
    double left = median_ms(21, [&] {
        std::vector<Run> runs = load_runs(root);
        ++current.id;  // a run not yet journaled each time
        { UniqueFd held = record_current_run(root, current); }
        journal_left_run(root, runs);
        sink += runs.size();
    });
    row("start with a run left, 10,000 lines", fmt("%.2f ms", left), fmt("load %.2f ms", load),
        left / load, "<= 10 ms");
    if (sink == 0) std::puts("(nothing read)");

    // A last line of 64 MiB without a line feed (a torn append, a hand edit):
    // the load must stay in proportion to the file's size.
    {
        std::ofstream journal(journal_path(root), std::ios::app);
        journal << std::string(64 << 20, 'x');
    }
    double tail_base = median_ms(3, [&] { sink += read_whole(path); });
    double tail = median_ms(3, [&] { sink += load_runs(root).size(); });
    row("journal load, 64 MiB torn last line", fmt("%.0f ms", tail),
        fmt("read file %.0f ms", tail_base), tail / tail_base, "<= 2 s");
    fs::remove_all(root);
}

// ---- a finished run's steps from its log ----------------------------------

void bench_log_steps() {
    for (size_t count : {size_t{1000}, size_t{200000}, size_t{1000000}}) {
        fs::path root = scratch_dir("log-steps");
        fs::create_directories(root / ".vantry/logs");
        fs::path log = root / ".vantry/logs/run.jsonl";
        {
            std::ofstream out(log);
            std::string chunk;
            for (size_t i = 0; i < count; ++i) {
                chunk += "{\"type\":\"assistant\",\"message\":{\"content\":[]}}\n";
                append_step_line(chunk,
                                 Step{"08:00:00", "tool", "Bash\tmake " + std::to_string(i)});
                if (chunk.size() > (1 << 20)) {
                    out << chunk;
                    chunk.clear();
                }
            }
            out << chunk;
        }
        AppState state;
        state.root = root;
        Run r;
        r.id = 1;
        r.status = "ok";
        r.log = log.string();
        state.runs.push_back(r);
        App app = App::create(std::move(state));
        size_t sink = 0;
        const std::string path = log.string();
        double base = median_ms(3, [&] { sink += read_whole(path); });
        // Each time as a first opening: the log's file times change, so
        // nothing read before is taken again.
        double open = median_ms(3, [&] {
            fs::last_write_time(log, fs::last_write_time(log) + std::chrono::seconds(1));
            sink += run_steps(app, 1, 0, 500).size();
        });
        double again = median_ms(5, [&] { sink += run_steps(app, 1, 0, 500).size(); });
        std::string what = "open a finished run, " + std::to_string(count / 1000) + "k steps";
        row(what.c_str(), fmt("%.1f ms", open), fmt("read file %.1f ms", base), open / base,
            fmt("opened again %.2f ms", again).c_str());
        if (sink == 0) std::puts("(nothing read)");
        fs::remove_all(root);
    }
}

// ---- huge results in the run history ---------------------------------------

class QuietNotifier : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override {}
};

void bench_results(int reps) {
    fs::path dir = scratch_dir("results");
    fs::path root = dir / "ws";
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("VANTRY_SETTINGS", (dir / "settings.json").c_str(), 1);
    apply_lang("zh");
    (void)init_workspace(root);
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    (void)prepare_config_dir();
    map_large_allocations();  // as the program sets it where it starts

    // An agent that prints the one result line it is given.
    auto result_file = [&](const std::string& name, const std::string& text) {
        fs::path file = dir / name;
        const Json line = {
            {"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text}};
        std::ofstream(file, std::ios::binary) << line.dump() << "\n";
        return file;
    };
    const fs::path small = result_file("small.jsonl", "small");
    const fs::path huge = result_file("huge.jsonl", std::string(15u << 20, 'x'));
    fs::path agent = dir / "claude";
    {
        std::ofstream f(agent);
        f << "#!/bin/sh\nexec cat \"$BENCH_RESULT\"\n";
    }
    fs::permissions(agent, fs::perms::owner_all);

    AppState state;
    state.root = root;
    state.path_env = "/usr/bin:/bin";
    state.claude = agent;
    App app = App::create(std::move(state));
    CommandTable commands = make_commands(app, ShellServices{});
    Task task;
    task.name = "huge";
    task.schedule = "每天 09:00";
    task.timeout_min = 60;
    const Result<std::string> stored = store_task(root, task);
    const std::string id = stored ? *stored : "";
    QuietNotifier notifier;
    auto run_once = [&](const fs::path& result) {
        setenv("BENCH_RESULT", result.c_str(), 1);
        enqueue_task(app, id);
        run_next_task(app, notifier, RunOptions{});
    };
    size_t sink = 0;
    auto refresh = [&] {
        for (auto [name, args] :
             {std::pair{"overview", Json::object()}, std::pair{"list_tasks", Json::object()},
              std::pair{"list_runs", Json{{"limit", 200}}}}) {
            Result<std::string> r = run_command_text(commands.at(name), name, args);
            sink += r ? r->size() : 0;
        }
    };
    run_once(small);
    refresh();
    const double base = median_ms(reps, refresh);
    for (int i = 0; i < 3; ++i) run_once(huge);
    refresh();
    const double cut = median_ms(reps, refresh);
    row("history refresh, 3 results of 15 MiB", fmt("%.2f ms", cut),
        fmt("1 short result %.2f ms", base), cut / base, "< 1 s");
    {
        auto st = app.lock();
        std::printf("    (%zu runs, the last %s with a summary of %zu bytes)\n", st->runs.size(),
                    st->runs.back().status.c_str(), st->runs.back().summary.size());
    }

    // A journal of long summaries, as another program or an older one wrote
    // it: they are cut as they are read.
    auto journal_of = [&](const std::string& summary) {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            Run r = sample_run(root, 1000 + i, id, "huge");
            r.summary = summary;
            text += run_to_json(r) + "\n";
        }
        (void)write_file_replace(journal_path(root), text);
        app.lock()->runs = load_runs(root);
    };
    journal_of("short");
    refresh();
    const double short_rows = median_ms(reps, refresh);
    std::string wide;
    while (wide.size() < (1u << 20)) wide += "完";
    journal_of(wide);
    refresh();
    const double long_rows = median_ms(reps, refresh);
    row("history refresh, 40 rows of 1 MiB", fmt("%.2f ms", long_rows),
        fmt("short rows %.2f ms", short_rows), long_rows / short_rows, "< 1 s");
    if (sink == 0) std::puts("(nothing read)");
    set_credential_store(nullptr);
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> what(argv + 1, argv + argc);
    if (what.size() == 2 && what[0] == "seed") {
        seed_workspace(what[1], 1);
        return 0;
    }
    if (what.empty()) what = {"refresh", "steps", "journal", "huge", "log", "results", "output"};
    long lines = std::getenv("BENCH_LINES") ? std::atol(std::getenv("BENCH_LINES")) : 1000000;
    std::printf("%-34s %16s  %22s  %8s   %s\n", "what", "hollin", "baseline", "ratio", "target");
    for (const std::string& w : what) {
        if (w == "refresh") {
            bench_refresh(1, 41);
            bench_refresh(10, 11);
        } else if (w == "steps") {
            bench_steps();
        } else if (w == "journal") {
            bench_journal();
        } else if (w == "huge") {
            bench_huge(21);
        } else if (w == "log") {
            bench_log_steps();
        } else if (w == "results") {
            bench_results(11);
        } else if (w == "output") {
            bench_output(lines);
        } else {
            std::fprintf(stderr, "unknown benchmark: %s\n", w.c_str());
            return 2;
        }
    }
    return 0;
}
