/*
 * Tests the overview JSON and the per-task rows built from an App's state, using a temporary
 * workspace set to Chinese. Each test stores tasks, writes sheet files and builds an AppState of
 * runs, a current run id and a queue, then hands it to env.make_app. overview() is checked for its
 * key order, counts of pending sheets and today's run outcomes. task_row() is checked for its
 * state, next run and schedule error, and task_rows() must match task_row applied one task at a
 * time. Helper checks cover queue_names and runs_of_day.
 */
#include "app/overview.h"

#include <gtest/gtest.h>

#include <ctime>

#include "i18n/lang.h"
#include "shell_fixture.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// Local time today at hh:mm.
TimePoint today_at(int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    // A value of -1 lets mktime work out daylight saving for this date; a fixed flag could shift
    // the result by an hour on DST days.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string today_text() {
    // Run starts are built as this date plus a time, so they count as today.
    return local_date(std::chrono::system_clock::now());
}

hollin::Run run(std::uint64_t id, std::string task_id, std::string status, std::string start) {
    hollin::Run r;
    r.id = id;
    r.task_id = std::move(task_id);
    r.task = "name-" + r.task_id;
    r.start = std::move(start);
    // A finished run gets an end equal to its start; a running run keeps an empty end.
    if (status != "running") r.end = r.start;
    r.status = std::move(status);
    r.summary = "summary " + std::to_string(id);
    r.log = "/nonexistent";
    return r;
}

class OverviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The schedules ("每天 09:00") and the sheet folder names in these tests are Chinese, and
        // overview reports lang "zh".
        apply_lang("zh");
        ASSERT_TRUE(init_workspace(env.root).ok());
    }
    std::string add_task(const std::string& name, const std::string& schedule = "每天 09:00",
                         bool enabled = true) {
        Task t;
        t.name = name;
        t.schedule = schedule;
        t.enabled = enabled;
        auto id = store_task(env.root, t);
        EXPECT_TRUE(id.ok());
        // A failed store returns an empty id after recording the failure, so the test keeps going.
        return id.ok() ? *id : std::string();
    }
    Task task(const std::string& id) {
        auto t = find_task(env.root, id);
        EXPECT_TRUE(t.has_value());
        return t.value_or(Task{});
    }
    ShellEnv env;
};

TEST_F(OverviewTest, FieldsInOrderWithCountsAndQueue) {
    std::string a = add_task("A");
    // Of the four files in the confirm folder, only the two readable .md files count.
    put_file(env.root / "确认/待确认/one.md", "---\n任务: A\n---\nbody\n");
    put_file(env.root / "确认/待确认/two.md", "plain\n");
    put_file(env.root / "确认/待确认/bad.md", std::string("\xff\xfe", 2));
    put_file(env.root / "确认/待确认/note.txt", "not a sheet\n");
    put_file(env.root / "验收/待验收/x.md", "x\n");
    std::string d = today_text();
    std::string yesterday = local_date(std::chrono::system_clock::now() - std::chrono::hours(24));
    AppState st;
    st.runs = {
        run(1, a, "ok", d + "T01:00:00+00:00"),      run(2, a, "ok", d + "T02:00:00+00:00"),
        run(3, a, "failed", d + "T03:00:00+00:00"),  run(4, a, "timeout", d + "T04:00:00+00:00"),
        run(5, a, "stopped", d + "T05:00:00+00:00"), run(6, a, "ok", yesterday + "T23:59:00+00:00"),
        run(7, a, "running", d + "T06:00:00+00:00")};
    st.current = 7;
    st.queue = {a, "t-deadbeef"};
    st.claude = "/opt/claude";
    st.paused = true;
    App app = env.make_app(std::move(st));
    // ACCEPT_ON is a global flag; it is set back to false at the end of the test.
    ACCEPT_ON = true;

    Json o = overview(app);
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    // The expected order is not alphabetical, so this pins the order in which overview inserts its
    // fields.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "root", "paused", "accept_on", "lang", "lang_pref", "claude", "current", "queue",
                  "confirm", "accept", "today_ok", "today_failed", "notices", "scheduler_passes"}));
    EXPECT_EQ(o["root"], env.root.string());
    EXPECT_EQ(o["paused"], true);
    EXPECT_EQ(o["accept_on"], true);
    EXPECT_EQ(o["lang"], "zh");
    EXPECT_EQ(o["lang_pref"], "zh");
    EXPECT_EQ(o["claude"], "/opt/claude");
    ASSERT_TRUE(o["current"].is_object());
    EXPECT_EQ(o["current"]["id"], 7);
    EXPECT_EQ(o["current"]["status"], "running");
    EXPECT_EQ(o["queue"], Json({"A", "t-deadbeef"}));
    EXPECT_EQ(o["confirm"], 2);  // the unreadable file and the .txt are not sheets
    EXPECT_EQ(o["accept"], 1);
    // Only today's ok runs count, so runs 1 and 2 are counted and run 6 from yesterday is not.
    // Failed and timeout runs give today_failed 2, while the stopped and running runs count in
    // neither.
    EXPECT_EQ(o["today_ok"], 2);
    EXPECT_EQ(o["today_failed"], 2);
    ACCEPT_ON = false;
}

TEST_F(OverviewTest, CurrentNullWithoutRunOrWithUnknownId) {
    App app = env.make_app();
    Json o = overview(app);
    EXPECT_TRUE(o["current"].is_null());
    EXPECT_TRUE(o["claude"].is_null());
    EXPECT_EQ(o["queue"], Json::array());
    // An id with no matching run gives null, the same as having no current run.
    app.lock()->current = 42;
    EXPECT_TRUE(overview(app)["current"].is_null());
}

TEST_F(OverviewTest, TaskRowStates) {
    std::string d = today_text() + "T01:00:00+00:00";
    std::string running = add_task("running");
    std::string queued = add_task("queued");
    std::string off = add_task("off", "每天 09:00", false);
    std::string fresh = add_task("fresh");
    std::string stopped = add_task("stopped");
    std::string timeout = add_task("timeout");
    std::string other = add_task("other");
    std::string off_queued = add_task("off-queued", "每天 09:00", false);
    std::string undated = add_task("undated");
    AppState st;
    // Reading the cases below: an ok run followed by a stopped one stays "ok", ok followed by
    // timeout is "bad", and an unknown status is "bad". A task with no runs is "new", a queued
    // task shows "queued" even when disabled or after a failure, and a disabled task that is not
    // queued is "off".
    st.runs = {run(1, running, "running", d),      run(2, stopped, "ok", d),
               run(3, stopped, "stopped", d),      run(4, timeout, "ok", d),
               run(5, timeout, "timeout", d),      run(6, other, "weird", d),
               run(7, queued, "failed", d),        run(8, undated, "ok", d),
               run(9, undated, "ok", "not a time")};
    st.current = 1;
    st.queue = {queued, off_queued};
    App app = env.make_app(std::move(st));
    TimePoint now = std::chrono::system_clock::now();

    struct Case {
        std::string id, state;
        bool next;
    };
    const Case cases[] = {
        {running, "run", true}, {queued, "queued", true},      {off, "off", false},
        {fresh, "new", true},   {stopped, "ok", true},         {timeout, "bad", true},
        {other, "bad", true},   {off_queued, "queued", false}, {undated, "ok", true},
    };
    // All the rows at once come out exactly as one at a time, paused or not.
    for (bool paused : {false, true}) {
        app.lock()->paused = paused;
        std::vector<Task> tasks = load_tasks(env.root);
        Json one_by_one = Json::array();
        for (const Task& t : tasks) one_by_one.push_back(task_row(app, t, now));
        EXPECT_EQ(task_rows(app, tasks, now), one_by_one) << paused;
    }
    app.lock()->paused = false;
    for (const Case& c : cases) {
        Json row = task_row(app, task(c.id), now);
        EXPECT_EQ(row["state"], c.state) << c.id;
        EXPECT_EQ(!row["next"].is_null(), c.next) << c.id;
        EXPECT_TRUE(row["schedule_error"].is_null());
    }
    Json r = task_row(app, task(running), now);
    // The running run has no end, so the row shows no last time and an empty summary.
    EXPECT_TRUE(r["last_time"].is_null());
    EXPECT_EQ(r["last_summary"], "");
    Json s = task_row(app, task(stopped), now);
    // The stopped task reports run 3, whose end equals its start d.
    EXPECT_EQ(s["last_time"], d);
    EXPECT_EQ(s["last_summary"], "summary 3");

    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "schedule", "enabled", "projects",
                                              "timeout_min", "mode", "body", "state", "last_time",
                                              "last_summary", "next", "schedule_error"}));

    app.lock()->paused = true;
    for (const Case& c : cases) {
        Json row = task_row(app, task(c.id), now);
        // While paused, no row has a next time, but every state stays the same.
        EXPECT_TRUE(row["next"].is_null()) << c.id;
        EXPECT_EQ(row["state"], c.state) << c.id;
    }
}

TEST_F(OverviewTest, NextRunAndScheduleError) {
    std::string daily = add_task("daily", "每天 09:00");
    App app = env.make_app();
    Json row = task_row(app, task(daily), today_at(8, 0));
    EXPECT_EQ(row["state"], "new");
    // With now at 08:00 and a daily 09:00 schedule, the next run is today at 09:00, in
    // local_month_minute form.
    EXPECT_EQ(row["next"], local_month_minute(today_at(9, 0)));

    Task broken = task(daily);
    broken.schedule = "whenever";
    // An unparseable schedule gives a null next time and an error quoting the text, while the
    // state stays "new".
    Json bad = task_row(app, broken, today_at(8, 0));
    EXPECT_TRUE(bad["next"].is_null());
    ASSERT_TRUE(bad["schedule_error"].is_string());
    EXPECT_NE(bad["schedule_error"].get<std::string>().find("whenever"), std::string::npos);
    EXPECT_EQ(bad["state"], "new");
}

TEST(OverviewHelpers, QueueNamesAndRunsOfDay) {
    std::vector<Task> tasks(2);
    tasks[0].id = "t-1";
    tasks[0].name = "one";
    tasks[1].id = "t-2";
    tasks[1].name = "two";
    // Ids with no task pass through unchanged, and the queue order is kept.
    EXPECT_EQ(queue_names({"t-2", "t-x", "t-1"}, tasks),
              (std::vector<std::string>{"two", "t-x", "one"}));
    std::vector<hollin::Run> runs = {run(1, "a", "ok", "2026-03-13T23:59:00+01:00"),
                                     run(2, "a", "ok", "2026-03-14T00:10:00+01:00"),
                                     run(3, "a", "ok", "2026-03-14T10:00:00+01:00")};
    auto day = runs_of_day(runs, "2026-03-14");
    ASSERT_EQ(day.size(), 2u);
    // The run dated the 13th is left out; runs 2 and 3 remain in input order.
    EXPECT_EQ(day[0]->id, 2u);
}

}  // namespace
}  // namespace hollin
