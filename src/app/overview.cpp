#include "app/overview.h"

#include <algorithm>

#include <ctime>
#include <unordered_map>

#include "i18n/lang.h"
#include "platform/fs.h"
#include "platform/json_write.h"
#include "sched/schedule.h"
#include "ws/doc.h"
#include "ws/sheets.h"
#include "ws/tasks.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

std::string local_format(TimePoint t, const char* format) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

Json run_json(const Run& run) {
    return Json::parse(run_to_json(run));
}

}  // namespace

std::string local_date(TimePoint t) {
    return local_format(t, "%Y-%m-%d");
}
std::string local_month_minute(TimePoint t) {
    return local_format(t, "%m-%d %H:%M");
}

std::vector<std::string> queue_names(const std::deque<std::string>& queue,
                                     const std::vector<Task>& tasks) {
    std::vector<std::string> names;
    names.reserve(queue.size());
    for (const std::string& id : queue) {
        const Task* found = nullptr;
        for (const Task& t : tasks) {
            if (t.id == id) {
                found = &t;
                break;
            }
        }
        names.push_back(found ? found->name : id);
    }
    return names;
}

std::vector<const Run*> runs_of_day(const std::vector<Run>& runs, std::string_view date) {
    std::vector<const Run*> out;
    for (const Run& r : runs) {
        if (std::string_view(r.start).substr(0, date.size()) == date) out.push_back(&r);
    }
    return out;
}

Json overview(const App& app) {
    std::string today = local_date(std::chrono::system_clock::now());
    fs::path root;
    bool paused = false;
    Json claude, current, notices;
    std::deque<std::string> queue;
    std::uint64_t ok = 0, failed = 0, passes = 0;
    {
        // The folders are read after the lock is let go: on a workspace of
        // many thousands of documents that takes long, and the worker and
        // the window's own calls would wait on it.
        auto st = app.lock();
        root = st->root;
        paused = st->paused;
        claude = st->claude ? Json(st->claude->string()) : Json(nullptr);
        const Run* run = st->current ? find_run(st->runs, *st->current) : nullptr;
        current = run ? run_json(*run) : Json(nullptr);
        queue = st->queue;
        for (const Run* r : runs_of_day(st->runs, today)) {
            if (r->status == "ok") ++ok;
            if (r->status == "failed" || r->status == "timeout") ++failed;
        }
        // Every message so far, oldest first: the page shows those it has
        // not shown yet, so each is shown once however many refreshes carry it.
        notices = st->notices;
        passes = st->scheduler_passes;
    }
    // The task folder is read only to name queued tasks: with nothing queued
    // the reply is the same without it, and the refresh's task list reads the
    // folder (assigning missing ids) a moment later anyway.
    std::vector<Task> tasks;
    if (!queue.empty()) tasks = load_tasks(root);

    Json o = Json::object();
    o["root"] = root.string();
    o["paused"] = paused;
    o["accept_on"] = ACCEPT_ON.load();
    o["lang"] = std::string(current_lang());
    o["lang_pref"] = current_lang_pref();
    o["claude"] = std::move(claude);
    o["current"] = std::move(current);
    o["queue"] = queue_names(queue, tasks);
    o["confirm"] = count_sheets(root, "confirm");
    o["accept"] = count_sheets(root, "accept");
    o["today_ok"] = ok;
    o["today_failed"] = failed;
    o["notices"] = std::move(notices);
    o["scheduler_passes"] = passes;
    return o;
}

namespace {

// What a task's row takes from the shared state, copied under the lock.
struct RowFacts {
    std::optional<Run> last;  // the last finished run, without steps
    bool seen = false;        // a run of the task was met
    std::optional<TimePoint> newest_start;
    bool running = false;
    bool queued = false;
};

// The row fields that follow the task's own, worked out from the facts.
struct RowState {
    const char* state;
    std::optional<std::string> next;
    Result<Schedule> schedule;
};

RowState row_state(const Task& task, const RowFacts& facts, bool paused, TimePoint now) {
    RowState r{nullptr, std::nullopt, parse_schedule(task.schedule)};
    const std::optional<Run>& last = facts.last;
    if (facts.running)
        r.state = "run";
    else if (facts.queued)
        r.state = "queued";
    else if (!task.enabled)
        r.state = "off";
    else if (!last)
        r.state = "new";
    else if (last->status == "ok" || last->status == "stopped")
        r.state = "ok";
    else
        r.state = "bad";
    if (task.enabled && !paused && r.schedule) {
        r.next = local_month_minute(next_fire_time(*r.schedule, facts.newest_start, now));
    }
    return r;
}

Json build_row(const Task& task, const RowFacts& facts, bool paused, TimePoint now) {
    RowState r = row_state(task, facts, paused, now);
    const std::optional<Run>& last = facts.last;
    Json row = Json::object();
    write_task_json(row, task);
    row["state"] = r.state;
    row["last_time"] = last ? Json(last->start) : Json(nullptr);
    row["last_summary"] = last ? last->summary : std::string();
    row["next"] = r.next ? Json(*r.next) : Json(nullptr);
    row["schedule_error"] = r.schedule ? Json(nullptr) : Json(r.schedule.error());
    return row;
}

void append_string_or_null(std::string& out, const std::string* s) {
    if (s)
        append_json_string(out, *s);
    else
        out += "null";
}

// The same row as build_row gives, written as JSON text.
void append_row(std::string& out, const LoadedTask& loaded, const RowFacts& facts, bool paused,
                TimePoint now) {
    RowState r = row_state(loaded.task, facts, paused, now);
    const std::optional<Run>& last = facts.last;
    out += '{';
    out += loaded.json_members;
    append_json_next_key(out, "state");
    append_json_string(out, r.state);
    append_json_next_key(out, "last_time");
    append_string_or_null(out, last ? &last->start : nullptr);
    append_json_next_key(out, "last_summary");
    append_json_string(out, last ? std::string_view(last->summary) : std::string_view());
    append_json_next_key(out, "next");
    append_string_or_null(out, r.next ? &*r.next : nullptr);
    append_json_next_key(out, "schedule_error");
    append_string_or_null(out, r.schedule ? nullptr : &r.schedule.error());
    out += '}';
}

const std::string* current_task_id(const AppState& st) {
    if (!st.current) return nullptr;
    const Run* cur = find_run(st.runs, *st.current);
    return cur ? &cur->task_id : nullptr;
}

// What the rows of these tasks take from the shared state, in one pass over
// the runs, newest first, for every task at once: each row comes out as
// task_row would make it, without a walk of every run for every task.
std::unordered_map<std::string_view, RowFacts> collect_facts(const App& app,
                                                             const std::vector<const Task*>& tasks,
                                                             TimePoint now, bool& paused) {
    std::unordered_map<std::string_view, RowFacts> facts;
    for (const Task* t : tasks) facts.try_emplace(t->id);
    auto st = app.lock();
    for (auto it = st->runs.rbegin(); it != st->runs.rend(); ++it) {
        auto f = facts.find(it->task_id);
        if (f == facts.end()) continue;
        if (!f->second.seen) {
            f->second.seen = true;
            f->second.newest_start = start_as_of(*st, it->task_id, parse_rfc3339(it->start), now);
        }
        if (!f->second.last && it->status != "running") f->second.last = without_steps(*it);
    }
    if (const std::string* running = current_task_id(*st)) {
        if (auto f = facts.find(*running); f != facts.end()) f->second.running = true;
    }
    for (const std::string& id : st->queue) {
        if (auto f = facts.find(id); f != facts.end()) f->second.queued = true;
    }
    paused = st->paused;
    return facts;
}

}  // namespace

Json task_row(const App& app, Task task, TimePoint now) {
    std::vector<Task> one;
    one.push_back(std::move(task));
    return task_rows(app, std::move(one), now).at(0);
}

Json task_rows(const App& app, std::vector<Task> tasks, TimePoint now) {
    std::vector<const Task*> refs;
    for (const Task& t : tasks) refs.push_back(&t);
    bool paused = false;
    auto facts = collect_facts(app, refs, now, paused);
    Json rows = Json::array();
    for (const Task& t : tasks) rows.push_back(build_row(t, facts.at(t.id), paused, now));
    return rows;
}

std::string task_rows_json(const App& app, const SharedTasks& tasks, TimePoint now,
                           std::size_t first, std::size_t end) {
    const std::size_t n = std::min(end, tasks.size());
    first = std::min(first, n);
    std::vector<const Task*> refs;
    size_t size = 2;
    for (std::size_t i = first; i < n; ++i) {
        refs.push_back(&tasks[i]->task);
        size += tasks[i]->json_members.size() + 160;
    }
    bool paused = false;
    auto facts = collect_facts(app, refs, now, paused);
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = first; i < n; ++i) {
        const auto& t = tasks[i];
        if (out.size() > 1) out += ',';
        append_row(out, *t, facts.at(t->task.id), paused, now);
    }
    out += ']';
    return out;
}

}  // namespace hollin
