/*
 * Tests the schedule parser, the due and next-fire rules, and the tick scheduler that queues
 * tasks. parse_schedule turns text into an EverySchedule or a DailySchedule. is_due and
 * next_fire_time then take that value, the last run start (or none) and the current instant.
 * local_time_on resolves a wall-clock time on a given day in the zone chosen by set_tz. The Tick
 * tests drive tick_pass and tick_loop through TickDeps, replacing or wrapping its load_tasks, now
 * and sleep callbacks, and read the App's queue under its lock. set_tz changes TZ for the whole
 * process, so each test that checks local times sets the zone itself.
 */
#include "sched/schedule.h"

#include "app/commands.h"
#include "app/overview.h"
#include "i18n/lang.h"
#include "ws/doc_cache.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "shell_fixture.h"
#include "ws_test_util.h"

using namespace hollin;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Setting TZ alone does not make the C library reload the zone; tzset rereads it so that later
// local-time conversions use the new zone. The change stays in effect after the test ends.
void set_tz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// A parse failure is reported as a non-fatal expectation naming the text, and the zero TimePoint
// is returned so the test keeps running.
TimePoint at(const char* rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(TimePoint{});
}

// Intervals are kept in minutes, so every(120) is the value a text giving 2 hours must parse to.
Schedule every(int min) {
    return EverySchedule{minutes(min)};
}
// The time of day is passed as {hour, minute}; weekdays defaults to false, meaning every day.
Schedule daily(int h, int m, bool weekdays = false) {
    return DailySchedule{weekdays, {h, m}};
}

// The offset shown follows the TZ in effect, so the same instant reads +08:00 under Asia/Shanghai
// and +01:00 or +02:00 under Europe/Berlin.
std::string local(TimePoint t) {
    return format_rfc3339(t);
}

}  // namespace

TEST(ParseSchedule, Table) {
    struct Case {
        const char* text;
        std::optional<Schedule> want;  // empty: refused
    };
    // Hours become minutes (2 hours gives 120), and prefixes match regardless of case. Full-width
    // colons and spaces, tabs and no-break spaces are accepted, as are a plus sign and a
    // single-digit minute. Zero, negatives, stacked signs, fractions, a missing number, a
    // three-digit hour or minute, seconds, hour 24 and minute 60 are refused. The interval
    // accepted is capped exactly at kMaxIntervalMinutes; one minute more is refused.
    const Case cases[] = {
        {"每 5 分钟", every(5)},
        {"每2小时", every(120)},
        {"every 30 min", every(30)},
        {"Every 2 Hours", every(120)},
        {"EVERY 5 M", every(5)},
        {"every 1 h", every(60)},
        {"5分ごと", every(5)},
        {"2時間おき", every(120)},
        {"毎10分", every(10)},
        {"每+5分钟", every(5)},
        {"每0分钟", std::nullopt},
        {"每-5分钟", std::nullopt},
        {"每分钟", std::nullopt},
        {"5分钟", std::nullopt},
        {"每天 09:00", daily(9, 0)},
        {"每天09：30", daily(9, 30)},
        {"09:00", daily(9, 0)},
        {"9:5", daily(9, 5)},
        {"at 9:00", daily(9, 0)},
        {"every day at 9:00", daily(9, 0)},
        {"daily 9:00", daily(9, 0)},
        {"毎日 9:00", daily(9, 0)},
        {"工作日 每天 18:30", daily(18, 30, true)},
        {"weekdays 9:00", daily(9, 0, true)},
        {"平日 毎日 9:00", daily(9, 0, true)},
        {"every weekday 9:00", std::nullopt},
        {"daily 24:00", std::nullopt},
        {"每天 9:60", std::nullopt},
        {"每天", std::nullopt},
        // The page's templates in the three languages.
        {"每 30 分钟", every(30)},
        {"每 10 分钟", every(10)},
        {"daily 09:00", daily(9, 0)},
        {"every 30 min", every(30)},
        {"every 10 min", every(10)},
        {"毎日 09:00", daily(9, 0)},
        {"30 分ごと", every(30)},
        {"10 分ごと", every(10)},
        // Beyond the table.
        {"every 5 mins", every(5)},
        {"every 5 minutes", every(5)},
        {"every 3 hrs", every(180)},
        {"every\u30005\u00a0min", every(5)},
        {"\tevery 5 min\n", every(5)},
        {"每+-5分钟", std::nullopt},
        {"每5.0分钟", std::nullopt},
        {"", std::nullopt},
        {"9:005", std::nullopt},
        {"009:00", std::nullopt},
        {"9:00:00", std::nullopt},
        {"daily daily 9:00", std::nullopt},
        {"wee\u212Adays 7:15", daily(7, 15, true)},  // Kelvin sign lower-cases to k
        {"every 153722867280912 min", Schedule{EverySchedule{minutes(kMaxIntervalMinutes)}}},
        {"every 153722867280913 min", std::nullopt},
        {"every 2562047788015216 h", std::nullopt},
        {"每9223372036854775808分钟", std::nullopt},
    };
    // A case without a wanted value must fail to parse. Otherwise the error is printed if parsing
    // fails, before the values are compared.
    for (const Case& c : cases) {
        auto got = parse_schedule(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

// The page's templates fill the schedule box with these texts in the page's language;
// the page's dictionary holds their English and Japanese forms, and a template must be
// creatable unchanged in every language.
TEST(ParseSchedule, PageTemplateSchedulesInEveryLanguage) {
    // The page dictionary is read from the source tree as raw bytes, so the UTF-8 rows are
    // searched exactly as stored.
    std::ifstream in(std::string(HOLLIN_SOURCE_DIR) + "/ui/i18n.js", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string dict = buf.str();
    for (const char* zh : {"每天 09:00", "每 30 分钟", "每 10 分钟"}) {
        // A row reads: ["<zh>", ["<en>", "<ja>"]],
        const std::string head = std::string("[\"") + zh + "\", [\"";
        // The row is found by its Chinese key. The English form runs up to the next
        // quote-comma-space-quote separator, which is 4 bytes long. The Japanese form starts after
        // that separator and ends before the closing quote and two brackets.
        size_t at = dict.find(head);
        ASSERT_NE(at, std::string::npos) << zh;
        size_t en_from = at + head.size();
        size_t en_to = dict.find("\", \"", en_from);
        ASSERT_NE(en_to, std::string::npos) << zh;
        size_t ja_from = en_to + 4;
        size_t ja_to = dict.find("\"]]", ja_from);
        ASSERT_NE(ja_to, std::string::npos) << zh;
        const std::string forms[] = {zh, dict.substr(en_from, en_to - en_from),
                                     dict.substr(ja_from, ja_to - ja_from)};
        // The Chinese text's parse is the reference. Each of the three forms, the Chinese one
        // included, must parse to an equal schedule.
        auto want = parse_schedule(zh);
        ASSERT_TRUE(want) << zh;
        for (const std::string& text : forms) {
            auto got = parse_schedule(text);
            ASSERT_TRUE(got) << text << ": " << got.error();
            EXPECT_EQ(*got, *want) << text;
        }
    }
}

// Under Chinese messages, the refused text is quoted exactly as passed, keeping its leading space
// and capital letter rather than a trimmed or lower-cased copy.
TEST(ParseSchedule, RefusalNamesTheTextAsTyped) {
    apply_lang("zh");
    auto got = parse_schedule(" Every 0 min");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "看不懂定时「 Every 0 min」，可以写：每 5 分钟 / 每 2 小时 / 每天 09:00 / 工作日 "
              "每天 18:30");
}

// Last run 10:00 with a 30-minute interval: 10:29:59 is not due and 10:30:00 is, so the boundary
// counts as due. With no last run, the task is due at once.
TEST(EverySchedule, DueAndNext) {
    set_tz("Asia/Shanghai");
    const Schedule s = every(30);
    const TimePoint last = at("2026-12-14T10:00:00+08:00");
    EXPECT_FALSE(is_due(s, last, at("2026-12-14T10:29:59+08:00")));
    EXPECT_TRUE(is_due(s, last, at("2026-12-14T10:30:00+08:00")));
    EXPECT_TRUE(is_due(s, std::nullopt, at("2026-12-14T10:00:00+08:00")));
    // The next time is last plus the interval (11:00) while that is still ahead. Once now has
    // passed it (11:30 against 11:00), the next time is now itself, and with no last run it is
    // also now.
    const Schedule hourly = every(60);
    EXPECT_EQ(next_fire_time(hourly, last, at("2026-12-14T10:30:00+08:00")),
              at("2026-12-14T11:00:00+08:00"));
    EXPECT_EQ(next_fire_time(hourly, last, at("2026-12-14T11:30:00+08:00")),
              at("2026-12-14T11:30:00+08:00"));
    EXPECT_EQ(next_fire_time(hourly, std::nullopt, last), last);
}

// An hour after the last run, a task with the largest interval is not due and its next time is
// TimePoint::max(). With no last run, it is still due at once.
TEST(EverySchedule, IntervalsPastTheRepresentableRangeNeverFall) {
    const Schedule huge = EverySchedule{minutes(kMaxIntervalMinutes)};
    const TimePoint now = at("2026-12-14T10:00:00Z");
    EXPECT_FALSE(is_due(huge, now - 1h, now));
    EXPECT_EQ(next_fire_time(huge, now - 1h, now), TimePoint::max());
    EXPECT_TRUE(is_due(huge, std::nullopt, now));
}

// A daily task that never ran is due from 09:00 up to, but not including, 09:10. Before 09:00 its
// next time is today's 09:00, from 09:10 on it is tomorrow's, and inside the window it is now.
TEST(DailySchedule, NeverRunIsDueForTenMinutes) {
    set_tz("Asia/Shanghai");
    const Schedule s = daily(9, 0);
    EXPECT_FALSE(is_due(s, std::nullopt, at("2026-12-14T08:59:59+08:00")));
    EXPECT_TRUE(is_due(s, std::nullopt, at("2026-12-14T09:00:00+08:00")));
    EXPECT_TRUE(is_due(s, std::nullopt, at("2026-12-14T09:09:59+08:00")));
    EXPECT_FALSE(is_due(s, std::nullopt, at("2026-12-14T09:10:00+08:00")));
    EXPECT_EQ(local(next_fire_time(s, std::nullopt, at("2026-12-14T09:10:00+08:00"))),
              "2026-12-15T09:00:00+08:00");
    EXPECT_EQ(local(next_fire_time(s, std::nullopt, at("2026-12-14T08:00:00+08:00"))),
              "2026-12-14T09:00:00+08:00");
    const TimePoint now = at("2026-12-14T09:05:00+08:00");
    EXPECT_EQ(next_fire_time(s, std::nullopt, now), now);
}

// The last run was yesterday at 09:00 and the app starts at 15:00, so the missed run is due. Once
// a run has started at 09:00:03 today, the task is not due at 15:00 and its next time is
// tomorrow's 09:00.
TEST(DailySchedule, MissedRunIsCaughtUpOnce) {
    set_tz("Asia/Shanghai");
    const Schedule s = daily(9, 0);
    const TimePoint start_up = at("2026-12-14T15:00:00+08:00");
    EXPECT_TRUE(is_due(s, at("2026-12-13T09:00:00+08:00"), start_up));
    const TimePoint ran = at("2026-12-14T09:00:03+08:00");
    EXPECT_FALSE(is_due(s, ran, start_up));
    EXPECT_EQ(local(next_fire_time(s, ran, start_up)), "2026-12-15T09:00:00+08:00");
}

// Berlin in December is at +01:00. A 23:30 task that ran at 23:30:01 is not due at 00:10, even
// though the date has changed, and its next time is 23:30 that day. A 00:05 task is not due at
// 23:58 and becomes due at 00:05 the next day.
TEST(DailySchedule, AcrossMidnight) {
    set_tz("Europe/Berlin");
    const Schedule late = daily(23, 30);
    const TimePoint last = at("2026-12-13T23:30:01+01:00");
    const TimePoint after_midnight = at("2026-12-14T00:10:00+01:00");
    EXPECT_FALSE(is_due(late, last, after_midnight));
    EXPECT_EQ(local(next_fire_time(late, last, after_midnight)), "2026-12-14T23:30:00+01:00");
    const Schedule early = daily(0, 5);
    const TimePoint before = at("2026-12-14T23:58:00+01:00");
    EXPECT_FALSE(is_due(early, at("2026-12-14T00:05:00+01:00"), before));
    EXPECT_EQ(local(next_fire_time(early, at("2026-12-14T00:05:00+01:00"), before)),
              "2026-12-15T00:05:00+01:00");
    EXPECT_TRUE(is_due(early, at("2026-12-14T00:05:00+01:00"), at("2026-12-15T00:05:00+01:00")));
}

TEST(DailySchedule, WeekdaysOnly) {
    set_tz("Asia/Shanghai");
    const Schedule s = daily(9, 0, true);
    // 2026-12-12 is a Saturday, 2026-12-11 a Friday, 2026-12-14 a Monday.
    EXPECT_FALSE(is_due(s, std::nullopt, at("2026-12-12T09:01:00+08:00")));
    // A Friday run leaves a weekdays task not due at Sunday noon and due at Monday 09:00. After a
    // Friday run its next time skips to Monday, while the plain daily schedule gives Saturday.
    EXPECT_FALSE(is_due(s, at("2026-12-11T09:00:00+08:00"), at("2026-12-13T12:00:00+08:00")));
    EXPECT_TRUE(is_due(s, at("2026-12-11T09:00:00+08:00"), at("2026-12-14T09:00:00+08:00")));
    const TimePoint friday = at("2026-12-11T10:00:00+08:00");
    EXPECT_EQ(local(next_fire_time(s, at("2026-12-11T09:00:01+08:00"), friday)),
              "2026-12-14T09:00:00+08:00");
    EXPECT_EQ(local(next_fire_time(daily(9, 0), at("2026-12-11T09:00:01+08:00"), friday)),
              "2026-12-12T09:00:00+08:00");
}

// The calendar day of the given instant is kept and only the time of day is replaced, whether that
// time lies before or after the instant. 23:59:59 with {9, 5} gives 09:05 the same day, and
// midnight with {23, 59} gives 23:59 that day.
TEST(LocalTimeOn, PlainDay) {
    set_tz("Asia/Shanghai");
    EXPECT_EQ(local(local_time_on(at("2026-12-14T23:59:59+08:00"), {9, 5})),
              "2026-12-14T09:05:00+08:00");
    EXPECT_EQ(local(local_time_on(at("2026-12-14T00:00:00+08:00"), {23, 59})),
              "2026-12-14T23:59:00+08:00");
}

TEST(LocalTimeOn, DaylightSavingBerlin) {
    set_tz("Europe/Berlin");
    // Spring forward, 29 March 2026: 02:00 CET jumps to 03:00 CEST. A time in
    // the gap resolves to the first instant after it.
    const TimePoint spring = at("2026-03-29T12:00:00+02:00");
    EXPECT_EQ(local(local_time_on(spring, {2, 30})), "2026-03-29T03:00:00+02:00");
    EXPECT_EQ(local(local_time_on(spring, {2, 0})), "2026-03-29T03:00:00+02:00");
    // 01:59 lies before the gap, so it keeps the winter offset +01:00.
    EXPECT_EQ(local(local_time_on(spring, {1, 59})), "2026-03-29T01:59:00+01:00");
    EXPECT_EQ(local(local_time_on(spring, {3, 0})), "2026-03-29T03:00:00+02:00");
    EXPECT_EQ(local(local_time_on(spring, {9, 0})), "2026-03-29T09:00:00+02:00");
    // Fall back, 25 October 2026: 02:00 to 03:00 happens twice; the earlier wins.
    const TimePoint fall = at("2026-10-25T12:00:00+01:00");
    EXPECT_EQ(local(local_time_on(fall, {2, 30})), "2026-10-25T02:30:00+02:00");
    EXPECT_EQ(local(local_time_on(fall, {2, 0})), "2026-10-25T02:00:00+02:00");
    // 03:00 comes after the repeated hour, so it has only one instance, at +01:00.
    EXPECT_EQ(local(local_time_on(fall, {3, 0})), "2026-10-25T03:00:00+01:00");
}

TEST(LocalTimeOn, DaylightSavingNewYork) {
    // New York follows the same rules: 02:15 in the March gap becomes 03:00 -04:00, and 01:30 in
    // the November repeat takes the earlier instance, at -04:00.
    set_tz("America/New_York");
    EXPECT_EQ(local(local_time_on(at("2026-03-08T20:00:00-04:00"), {2, 15})),
              "2026-03-08T03:00:00-04:00");
    EXPECT_EQ(local(local_time_on(at("2026-11-01T20:00:00-05:00"), {1, 30})),
              "2026-11-01T01:30:00-04:00");
}

TEST(DailySchedule, SkippedHourRunsOnceNotAllDay) {
    set_tz("Europe/Berlin");
    const Schedule s = daily(2, 30);
    // At 01:59:59 the 02:30 task is not yet due; at 03:00 +02:00, where 02:30 resolves, it is.
    // After the run at 03:00:04 it stays not due through the end of that day, and its next time is
    // 02:30 the following day.
    EXPECT_FALSE(is_due(s, std::nullopt, at("2026-03-29T01:59:59+01:00")));
    EXPECT_TRUE(is_due(s, std::nullopt, at("2026-03-29T03:00:00+02:00")));
    EXPECT_TRUE(is_due(s, at("2026-03-28T02:30:00+01:00"), at("2026-03-29T08:00:00+02:00")));
    const TimePoint ran = at("2026-03-29T03:00:04+02:00");
    for (const char* later :
         {"2026-03-29T03:05:00+02:00", "2026-03-29T12:00:00+02:00", "2026-03-29T23:59:59+02:00"}) {
        EXPECT_FALSE(is_due(s, ran, at(later))) << later;
    }
    EXPECT_EQ(local(next_fire_time(s, ran, at("2026-03-29T12:00:00+02:00"))),
              "2026-03-30T02:30:00+02:00");
}

TEST(DailySchedule, RepeatedHourRunsOnce) {
    set_tz("Europe/Berlin");
    const Schedule s = daily(2, 30);
    // The two 02:30s are an hour apart. A run two seconds after the first leaves the second one
    // not due, and the next time is 02:30 on the following day.
    const TimePoint first = at("2026-10-25T02:30:00+02:00");
    const TimePoint second = at("2026-10-25T02:30:00+01:00");
    EXPECT_TRUE(is_due(s, at("2026-10-24T02:30:00+02:00"), first));
    EXPECT_FALSE(is_due(s, first + 2s, second));
    EXPECT_EQ(local(next_fire_time(s, first + 2s, second)), "2026-10-26T02:30:00+01:00");
    // Never run: the ten minutes count from the first 02:30.
    EXPECT_FALSE(is_due(s, std::nullopt, second));
}

TEST(DailySchedule, NextFireAcrossTheSpringGapUsesAbsoluteDays) {
    set_tz("America/New_York");
    const Schedule s = daily(9, 0);
    // Saturday 09:00 -05:00 plus 24 hours would be Sunday 10:00 -04:00 after the spring change.
    // The expected next time is Sunday 09:00 -04:00, the same wall-clock time.
    const TimePoint sat = at("2026-03-07T10:00:00-05:00");
    EXPECT_EQ(local(next_fire_time(s, at("2026-03-07T09:00:00-05:00"), sat)),
              "2026-03-08T09:00:00-04:00");
}

// A run started at 09:00:05 on Monday 2026-12-14 (Shanghai); then the clock
// was set back. The start is later than now: it counts as now.
TEST(ClockSetBack, StartLaterThanNowCountsAsNow) {
    set_tz("Asia/Shanghai");
    const TimePoint ran = at("2026-12-14T09:00:05+08:00");
    struct Case {
        const char* what;
        Schedule schedule;
        TimePoint now;
        const char* next;
    };
    // Interval schedules count from now: every 1 min set back an hour gives 08:01:05, one minute
    // after the new now of 08:00:05. Daily and weekdays schedules give 09:00 on 12-14, the first
    // 09:00 after either now.
    const std::vector<Case> cases = {
        {"every minute, back an hour", every(1), ran - 1h, "2026-12-14T08:01:05+08:00"},
        {"every minute, back a day", every(1), ran - 24h, "2026-12-13T09:01:05+08:00"},
        {"every 2 hours, back an hour", every(120), ran - 1h, "2026-12-14T10:00:05+08:00"},
        {"every 2 hours, back a day", every(120), ran - 24h, "2026-12-13T11:00:05+08:00"},
        {"daily, back an hour", daily(9, 0), ran - 1h, "2026-12-14T09:00:00+08:00"},
        {"daily, back a day", daily(9, 0), ran - 24h, "2026-12-14T09:00:00+08:00"},
        {"weekdays, back an hour", daily(9, 0, true), ran - 1h, "2026-12-14T09:00:00+08:00"},
        {"weekdays, back a day", daily(9, 0, true), ran - 24h, "2026-12-14T09:00:00+08:00"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(is_due(c.schedule, ran, c.now)) << c.what;
        EXPECT_EQ(local(next_fire_time(c.schedule, ran, c.now)), c.next) << c.what;
        // Passing now as the last start must give the same next time, which is the rule stated
        // above.
        EXPECT_EQ(next_fire_time(c.schedule, ran, c.now), next_fire_time(c.schedule, c.now, c.now))
            << c.what;
    }
}

namespace {

// Stands in for the task store: loads counts the calls to load_tasks, which returns tasks as set.
struct FakeTasks {
    std::vector<TickTask> tasks;
    int loads = 0;
};

// fake is captured by reference, so it must outlive the returned deps. now stays fixed, and sleep
// returns false, which ends tick_loop, as the loop test shows.
TickDeps deps_for(FakeTasks& fake, TimePoint now) {
    TickDeps d;
    d.load_tasks = [&fake](const std::filesystem::path&) {
        ++fake.loads;
        return fake.tasks;
    };
    d.now = [now] { return now; };
    d.sleep = [](seconds) { return false; };
    return d;
}

// The queue is copied while the App's lock is held, so a check never reads it mid-change.
std::deque<std::string> queue_of(const App& app) {
    return app.lock()->queue;
}

}  // namespace

TEST(Tick, QueuesDueEnabledTasksInOrder) {
    set_tz("Asia/Shanghai");
    FakeTasks fake;
    // t-off is switched off, t-bad's schedule does not parse, t-recent ran two minutes ago on a
    // five-minute interval, and t-later is due only at 18:00. Only t-due, which never ran, and
    // t-daily, inside its ten minutes after 09:00, are queued, in load order.
    fake.tasks = {{"t-off", "每 5 分钟", false},   {"t-bad", "whenever", true},
                  {"t-due", "每 5 分钟", true},    {"t-recent", "每 5 分钟", true},
                  {"t-daily", "每天 09:00", true}, {"t-later", "每天 18:00", true}};
    AppState init;
    init.root = "/ws";
    // This run, matched to t-recent by task_id and started at 09:03, is what keeps t-recent from
    // being due at 09:05.
    hollin::Run recent;
    recent.id = 1;
    recent.task_id = "t-recent";
    recent.start = "2026-12-14T09:03:00+08:00";
    init.runs.push_back(recent);
    App app = App::create(std::move(init));
    auto deps = deps_for(fake, at("2026-12-14T09:05:00+08:00"));
    tick_pass(app, deps);
    EXPECT_EQ(queue_of(app), (std::deque<std::string>{"t-due", "t-daily"}));
    tick_pass(app, deps);  // already queued: not again
    EXPECT_EQ(queue_of(app), (std::deque<std::string>{"t-due", "t-daily"}));
}

TEST(Tick, PausedQueuesNothingUntilUnpaused) {
    FakeTasks fake;
    fake.tasks = {{"t-a", "every 1 min", true}};
    AppState init;
    init.paused = true;
    App app = App::create(std::move(init));
    auto deps = deps_for(fake, at("2026-12-14T09:05:00Z"));
    // While paused, the pass does not even load tasks, so loads stays 0. Clearing paused under the
    // lock lets the next pass queue t-a.
    tick_pass(app, deps);
    EXPECT_TRUE(queue_of(app).empty());
    EXPECT_EQ(fake.loads, 0);
    app.lock()->paused = false;
    tick_pass(app, deps);
    EXPECT_EQ(queue_of(app), (std::deque<std::string>{"t-a"}));
}

TEST(Tick, LoopPassesAtOnceThenAfterEachSleep) {
    FakeTasks fake;
    fake.tasks = {{"t-a", "every 1 min", true}};
    AppState init;
    init.root = "/first";
    App app = App::create(std::move(init));
    std::vector<std::filesystem::path> roots;
    std::vector<seconds> sleeps;
    TickDeps d;
    d.load_tasks = [&](const std::filesystem::path& root) {
        roots.push_back(root);
        if (roots.size() == 2) throw std::runtime_error("unreadable");  // survives a bad pass
        return fake.tasks;
    };
    d.now = [] { return at("2026-12-14T09:05:00Z"); };
    d.sleep = [&](seconds s) {
        sleeps.push_back(s);
        app.lock()->root = "/second";  // a new workspace shows at the next pass
        return sleeps.size() < 3;
    };
    // Three passes run: one at once, then one after each sleep that returned true; the third sleep
    // returns false and ends the loop. The throw on the second load does not stop the loop, every
    // sleep asks for 5 seconds, and t-a queued by the first pass is not queued twice.
    tick_loop(app, d);
    EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"/first", "/second", "/second"}));
    EXPECT_EQ(sleeps, (std::vector<seconds>{5s, 5s, 5s}));
    EXPECT_EQ(queue_of(app), (std::deque<std::string>{"t-a"}));
}

TEST(Tick, DefaultDependenciesReadTheWorkspaceTasks) {
    // The directory name includes the process id so that parallel test processes do not share a
    // workspace.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("hollin-tick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ASSERT_TRUE(init_workspace(root));
    Task on;
    on.name = "开着";
    on.schedule = "每 5 分钟";
    on.enabled = true;
    Task off = on;
    off.name = "关着";
    off.enabled = false;
    // store_task returns the new task's id, which is the id the queue must hold.
    auto on_id = store_task(root, on);
    ASSERT_TRUE(on_id);
    ASSERT_TRUE(store_task(root, off));
    AppState init;
    init.root = root;
    App app = App::create(std::move(init));
    TickDeps deps = default_tick_deps();
    const auto before = system_clock::now();
    // The default now must read the system clock, so it cannot be earlier than the time taken just
    // before.
    EXPECT_GE(deps.now(), before);
    tick_pass(app, deps);
    EXPECT_EQ(queue_of(app), (std::deque<std::string>{*on_id}));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// A task switched off through a second name of its file, made after the
// scheduler read the tasks: the next pass leaves it alone.
TEST(Tick, TaskSwitchedOffThroughASecondNameIsNotQueued) {
    const auto saved = doc_cache_settle_time();
    // The document cache's settle time is set to zero for the loop, and the saved value is put
    // back after it.
    set_doc_cache_settle_time(0ns);
    // Each way of giving the file a second name in kSecondNames runs in fresh temp directories.
    for (const hollin::testing::SecondName& how : hollin::testing::kSecondNames) {
        SCOPED_TRACE(how.what);
        hollin::testing::TempDir dir, elsewhere;
        ASSERT_TRUE(init_workspace(dir.path()));
        const std::filesystem::path file = dir / "任务/c05.md";
        const std::string on = "---\nID: t-000000c5\n定时: 每 5 分钟\n开启: true \n---\n做事\n";
        hollin::testing::put_file(file, on);
        AppState init;
        init.root = dir.path();
        App app = App::create(std::move(init));
        TickDeps deps = default_tick_deps();
        tick_pass(app, deps);
        ASSERT_EQ(queue_of(app), (std::deque<std::string>{"t-000000c5"}));
        app.lock()->queue.clear();
        // A second pass after clearing the queue queues the task again. This shows that an enabled
        // task is queued on every pass, so the empty queue later comes from the changed file.
        tick_pass(app, deps);
        ASSERT_EQ(queue_of(app), (std::deque<std::string>{"t-000000c5"}));
        app.lock()->queue.clear();
        std::string off = on;
        // 'true ' and 'false' are both five bytes, so only the value changes and the file keeps
        // its length.
        off.replace(off.find("true "), 5, "false");
        hollin::testing::write_through_second_name(how, file, elsewhere.path(), off);
        tick_pass(app, deps);
        EXPECT_TRUE(queue_of(app).empty());
    }
    set_doc_cache_settle_time(saved);
}

namespace {

// Two workspaces for the scheduler, each with a task due every minute and,
// when asked, as many task files switched off, which make reading the tasks
// take a while.
struct TwoWorkspaces {
    // Each workspace gets due.md with its own id. Each extra file gets t-, then the last letter of
    // that id, then a seven-digit hex index, so the first extra file in a is t-a0000000. The app
    // starts with a as its root.
    explicit TwoWorkspaces(int others = 0) {
        for (const auto& [root, id] : {std::pair(a, due_a), std::pair(b, due_b)}) {
            EXPECT_TRUE(init_workspace(root));
            put_task(root / "任务/due.md", id, true);
            for (int i = 0; i < others; ++i) {
                char other[16];
                std::snprintf(other, sizeof other, "t-%c%07x", id.back(), i);
                put_task(root / ("任务/other-" + std::to_string(i) + ".md"), other, false);
            }
        }
        AppState init;
        init.root = a;
        app = env.make_app(std::move(init));
    }
    static void put_task(const std::filesystem::path& file, const std::string& id, bool on) {
        hollin::testing::put_file(file, "---\nID: " + id + "\n定时: 每 1 分钟\n开启: " +
                                            (on ? "true" : "false") + "\n---\n做事\n");
    }
    // Ids queued that are not of the workspace in effect.
    std::vector<std::string> strays() {
        auto st = app.lock();
        // Any queued id other than the due id of the root in effect counts as a stray. The root is
        // read under the same lock as the queue, so the two belong together.
        const std::string& own = st->root == a ? due_a : due_b;
        std::vector<std::string> out;
        for (const std::string& id : st->queue)
            if (id != own) out.push_back(id);
        return out;
    }

    hollin::testing::ShellEnv env;
    const std::filesystem::path a = env.dir / "a", b = env.dir / "b";
    const std::string due_a = "t-0000000a", due_b = "t-0000000b";
    App app;
};

}  // namespace

// The workspace changes while a pass reads its tasks: what the pass read
// belongs to the workspace left, and none of it is queued into the next.
TEST(Tick, TasksReadBeforeASwitchAreNotQueuedIntoTheNextWorkspace) {
    TwoWorkspaces ws;
    TickDeps deps = default_tick_deps();
    const auto read = deps.load_tasks;
    bool switched = false;
    // The wrapped loader switches the root to b during the first read, after a's tasks were read.
    // That pass must queue nothing, and the next pass, reading b, queues b's due task.
    deps.load_tasks = [&](const std::filesystem::path& root) {
        std::vector<TickTask> tasks = read(root);
        if (!switched) {
            switched = true;
            EXPECT_TRUE(set_root(ws.app, ws.b.string()).ok());
        }
        return tasks;
    };
    tick_pass(ws.app, deps);
    EXPECT_EQ(ws.app.lock()->root, ws.b);
    EXPECT_TRUE(queue_of(ws.app).empty());
    tick_pass(ws.app, deps);
    EXPECT_EQ(queue_of(ws.app), (std::deque<std::string>{ws.due_b}));
}

// Passes with the workspace switched back and forth every 0 to 50 ms: a due
// task is queued only into its own workspace.
TEST(Tick, SwitchesDuringPassesNeverQueueATaskIntoTheOtherWorkspace) {
    // 800 switched-off files per workspace make each read take longer, so switches often land
    // mid-pass. Passes run for four seconds, with strays collected and the queue cleared after
    // each one, and more than 20 switches must succeed for the run to prove anything.
    TwoWorkspaces ws(800);
    std::atomic<bool> done{false};
    std::atomic<int> switches{0};
    std::thread switcher([&] {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pause(0, 50);
        for (bool to_b = true; !done; to_b = !to_b) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            if (set_root(ws.app, (to_b ? ws.b : ws.a).string()).ok()) ++switches;
        }
    });
    const TickDeps deps = default_tick_deps();
    std::vector<std::string> strays;
    int passes = 0;
    for (auto end = steady_clock::now() + seconds(4); steady_clock::now() < end; ++passes) {
        tick_pass(ws.app, deps);
        for (std::string& id : ws.strays()) strays.push_back(std::move(id));
        ws.app.lock()->queue.clear();
    }
    done = true;
    switcher.join();
    EXPECT_TRUE(strays.empty()) << strays.size() << " of " << passes << " passes queued "
                                << strays.front() << " into the other workspace";
    EXPECT_GT(switches.load(), 20);
}

// The scheduler after the clock went back: the task runs once its time comes
// by the clock as it now reads, not once the clock has caught up with the
// start of its last run; the row's next time says the same.
TEST(Tick, ClockSetBackRunsWhenTheScheduleSays) {
    set_tz("Asia/Shanghai");
    const TimePoint ran = at("2026-12-14T09:00:05+08:00");
    struct Step {
        seconds after;  // since the clock was set back
        bool queued;
    };
    struct Case {
        const char* what;
        const char* schedule;
        seconds back;
        std::vector<Step> steps;
        const char* next;  // the row's next time right after the clock went back
    };
    // The run started at 09:00:05. Set back an hour, the clock reads 08:00:05, so the daily task
    // waits 3595 s, until 09:00:00, and every 1 min waits a full 60 s. Set back a day, the clock
    // reads 12-13 09:00:05, which is past that day's 09:00, so the wait runs to 12-14 09:00:00,
    // 86395 s later.
    const std::vector<Case> cases = {
        {"every minute, back an hour",
         "every 1 min",
         1h,
         {{0s, false}, {59s, false}, {60s, true}},
         "12-14 08:01"},
        {"every minute, back a day", "every 1 min", 24h, {{0s, false}, {60s, true}}, "12-13 09:01"},
        {"daily, back an hour",
         "每天 09:00",
         1h,
         {{0s, false}, {3594s, false}, {3595s, true}},
         "12-14 09:00"},
        {"daily, back a day",
         "每天 09:00",
         24h,
         {{0s, false}, {86394s, false}, {86395s, true}},
         "12-14 09:00"},
    };
    for (const Case& c : cases) {
        FakeTasks fake;
        fake.tasks = {{"t-a", c.schedule, true}};
        AppState init;
        hollin::Run r;
        r.id = 1;
        r.task_id = "t-a";
        r.start = format_rfc3339(ran);
        init.runs.push_back(r);
        App app = App::create(std::move(init));
        const TimePoint back = ran - c.back;
        Task task;
        task.id = "t-a";
        task.enabled = true;
        task.schedule = c.schedule;
        // The row's next time is shown as month-day hour:minute, computed at the set-back now.
        EXPECT_EQ(task_row(app, task, back)["next"], c.next) << c.what;
        for (const Step& step : c.steps) {
            // Each step uses its own fixed now. The queue is not cleared between steps, so only
            // the last step may expect a queued task.
            tick_pass(app, deps_for(fake, back + step.after));
            EXPECT_EQ(!queue_of(app).empty(), step.queued) << c.what << " +" << step.after.count();
        }
    }
}
