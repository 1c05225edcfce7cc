#include "sched/schedule.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <thread>

#include <utf8cpp/utf8.h>

#include "i18n/messages.h"
#include "platform/text.h"
#include "ws/tasks.h"

namespace hollin {

namespace {

using namespace std::chrono;

constexpr std::string_view kMinuteUnits[] = {"分钟", "minutes", "minute", "mins",   "min",
                                             "m",    "分ごと",  "分毎",   "分おき", "分"};
constexpr std::string_view kHourUnits[] = {"小时", "hours",    "hour",   "hrs",      "hr",
                                           "h",    "時間ごと", "時間毎", "時間おき", "時間"};
constexpr std::string_view kEveryPrefixes[] = {"每", "every", "毎"};
constexpr std::string_view kEverySuffixes[] = {"ごと", "おき"};
constexpr std::string_view kWeekdayWords[] = {"工作日", "weekdays", "weekday", "平日"};
constexpr std::string_view kDayWords[] = {"每天", "everyday", "daily", "毎日"};

Error refusal(std::string_view text) {
    return fail(
        tr_args("看不懂定时「{s}」，可以写：每 5 分钟 / 每 2 小时 / 每天 09:00 / 工作日 每天 18:30",
                {{"s", std::string(text)}}));
}

// White space removed and letters lower-cased. Only ASCII letters and the
// Kelvin sign (which lower-cases to an ASCII "k") can change whether a text is
// understood: every other case mapping yields characters that no schedule
// word or digit uses.
std::string normalise(std::string_view text) {
    std::string valid;
    if (!utf8::is_valid(text.begin(), text.end())) {
        utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
        text = valid;
    }
    std::string out;
    out.reserve(text.size());
    for (auto it = text.begin(); it != text.end();) {
        auto start = it;
        char32_t c = utf8::next(it, text.end());
        if (is_white_space(c)) continue;
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0x212A) {
            out.push_back('k');
        } else {
            out.append(start, it);
        }
    }
    return out;
}

// An optional sign and one or more ASCII digits, nothing else, within range.
std::optional<std::int64_t> parse_count(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign.
    std::string_view number = s[0] == '+' ? digits : s;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Every-form: the result, a refusal, or nothing when no unit row gave a count.
std::optional<Result<Schedule>> parse_every(std::string_view rest, std::string_view original) {
    struct Table {
        const std::string_view* units;
        std::size_t size;
        std::int64_t multiplier;
    };
    for (Table table : {Table{kMinuteUnits, std::size(kMinuteUnits), 1},
                        Table{kHourUnits, std::size(kHourUnits), 60}}) {
        for (std::size_t i = 0; i < table.size; ++i) {
            std::string_view unit = table.units[i];
            if (!rest.ends_with(unit) || rest.size() == unit.size()) continue;
            auto count = parse_count(rest.substr(0, rest.size() - unit.size()));
            if (!count) continue;
            if (*count <= 0) return Result<Schedule>(refusal(original));
            if (*count > kMaxIntervalMinutes / table.multiplier) {
                return Result<Schedule>(refusal(original));
            }
            return Result<Schedule>(Schedule{EverySchedule{minutes(*count * table.multiplier)}});
        }
    }
    return std::nullopt;
}

// One or two ASCII digits.
std::optional<int> parse_clock_part(std::string_view s) {
    if (s.empty() || s.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

Result<Schedule> parse_daily(std::string s, std::string_view original) {
    DailySchedule daily;
    std::string_view rest = s;
    for (std::string_view w : kWeekdayWords) {
        if (rest.starts_with(w)) {
            rest.remove_prefix(w.size());
            daily.weekdays_only = true;
            break;
        }
    }
    for (std::string_view w : kDayWords) {
        if (rest.starts_with(w)) {
            rest.remove_prefix(w.size());
            break;
        }
    }
    if (rest.starts_with("at")) rest.remove_prefix(2);
    std::string clock(rest);
    for (std::size_t pos; (pos = clock.find("：")) != std::string::npos;) {
        clock.replace(pos, std::string_view("：").size(), ":");
    }
    auto colon = clock.find(':');
    if (colon == std::string::npos) return refusal(original);
    auto hour = parse_clock_part(std::string_view(clock).substr(0, colon));
    auto minute = parse_clock_part(std::string_view(clock).substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) return refusal(original);
    daily.time = TimeOfDay{*hour, *minute};
    return Schedule{daily};
}

// ---- local time ----

std::optional<long> offset_at(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    return tm.tm_gmtoff;
}

// The local clock reading of t, as seconds counted like Unix time.
std::optional<std::int64_t> reading_at(std::int64_t t) {
    auto off = offset_at(t);
    if (!off) return std::nullopt;
    return t + *off;
}

std::optional<std::tm> local_tm(TimePoint t) {
    std::time_t tt = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    return tm;
}

bool is_weekend(TimePoint t) {
    auto tm = local_tm(t);
    return tm && (tm->tm_wday == 0 || tm->tm_wday == 6);
}

TimePoint from_seconds(std::int64_t s) {
    return TimePoint(seconds(s));
}

// `a + d` when it can be represented.
std::optional<TimePoint> add(TimePoint a, seconds d) {
    using Rep = TimePoint::rep;
    const __int128 ns = static_cast<__int128>(a.time_since_epoch().count()) +
                        static_cast<__int128>(d.count()) * 1000000000;
    if (ns > std::numeric_limits<Rep>::max() || ns < std::numeric_limits<Rep>::min()) {
        return std::nullopt;
    }
    return TimePoint(TimePoint::duration(static_cast<Rep>(ns)));
}

}  // namespace

Result<Schedule> parse_schedule(std::string_view text) {
    std::string s = normalise(text);
    std::optional<std::string_view> rest;
    for (std::string_view p : kEveryPrefixes) {
        if (s.starts_with(p)) {
            rest = std::string_view(s).substr(p.size());
            break;
        }
    }
    if (!rest) {
        for (std::string_view suffix : kEverySuffixes) {
            if (s.ends_with(suffix)) {
                rest = s;
                break;
            }
        }
    }
    if (rest) {
        if (auto every = parse_every(*rest, text)) return std::move(*every);
    }
    // "每天 09:00" starts like an every-form and is read here, whole.
    return parse_daily(std::move(s), text);
}

TimePoint local_time_on(TimePoint base, TimeOfDay time) {
    auto tm = local_tm(base);
    if (!tm) return base;
    const days date = sys_days(year_month_day(year(tm->tm_year + 1900),
                                              month(static_cast<unsigned>(tm->tm_mon + 1)),
                                              day(static_cast<unsigned>(tm->tm_mday))))
                          .time_since_epoch();
    const std::int64_t r =
        duration_cast<seconds>(date).count() + time.hour * 3600LL + time.minute * 60LL;
    // Any instant showing reading r lies within a day of r; the offsets a day
    // either side (and at r) are the ones that can apply on this date.
    std::optional<std::int64_t> best;
    for (std::int64_t probe : {r - 86400, r, r + 86400}) {
        auto off = offset_at(probe);
        if (!off) continue;
        std::int64_t t = r - *off;
        if (reading_at(t) == r && (!best || t < *best)) best = t;
    }
    if (best) return from_seconds(*best);
    // No instant shows that reading: it lies in the hour skipped when
    // daylight-saving time begins. The first instant after the gap is the
    // first whose reading is later than r.
    std::int64_t lo = r - 15 * 3600;  // reading below r
    std::int64_t hi = r + 15 * 3600;  // reading above r
    auto rlo = reading_at(lo), rhi = reading_at(hi);
    if (!rlo || !rhi || *rlo > r || *rhi <= r) return base;
    while (hi - lo > 1) {
        std::int64_t mid = lo + (hi - lo) / 2;
        auto rm = reading_at(mid);
        if (!rm) return base;
        (*rm > r ? hi : lo) = mid;
    }
    return from_seconds(hi);
}

namespace {

// A start later than now can only come from a clock set back since: the run
// happened, and not later than now.
std::optional<TimePoint> not_after(std::optional<TimePoint> last, TimePoint now) {
    if (last && *last > now) return now;
    return last;
}

}  // namespace

bool is_due(const Schedule& schedule, std::optional<TimePoint> last, TimePoint now) {
    last = not_after(last, now);
    if (auto every = std::get_if<EverySchedule>(&schedule)) {
        if (!last) return true;
        // An interval that carries past the representable range never elapses.
        auto next = add(*last, duration_cast<seconds>(every->interval));
        return next && now >= *next;
    }
    const auto& daily = std::get<DailySchedule>(schedule);
    if (daily.weekdays_only && is_weekend(now)) return false;
    TimePoint t = local_time_on(now, daily.time);
    if (now < t) return false;
    if (last) return *last < t;
    // Never run: due only in the ten minutes after its time.
    auto window_end = add(t, seconds(600));
    return !window_end || now < *window_end;
}

TimePoint next_fire_time(const Schedule& schedule, std::optional<TimePoint> last, TimePoint now) {
    last = not_after(last, now);
    if (auto every = std::get_if<EverySchedule>(&schedule)) {
        if (!last) return now;
        auto next = add(*last, duration_cast<seconds>(every->interval));
        if (!next) return TimePoint::max();
        return std::max(*next, now);
    }
    const auto& daily = std::get<DailySchedule>(schedule);
    if (is_due(schedule, last, now)) return now;
    TimePoint cursor = now;
    for (int i = 0; i < 8; ++i) {
        TimePoint c = local_time_on(cursor, daily.time);
        if (c > now && (!daily.weekdays_only || !is_weekend(c)) && (!last || *last < c)) return c;
        auto next = add(cursor, seconds(86400));
        if (!next) break;
        cursor = *next;
    }
    return now;
}

void tick_pass(const App& app, const TickDeps& deps) {
    std::filesystem::path root;
    bool held = false;
    bool skip = false;
    {
        auto st = app.lock();
        held = st->unheld.empty();
        skip = st->paused || !held;
        root = st->root;
    }
    // A line that waited for room reaches the journal at the first pass that
    // finds room again, with no run or close to carry it, paused or not.
    if (held) app.ledger->retry_waiting();
    const TimePoint now = deps.now();
    for (const TickTask& task : skip ? std::vector<TickTask>{} : deps.load_tasks(root)) {
        if (!task.enabled) continue;
        auto schedule = parse_schedule(task.schedule);
        if (!schedule) continue;
        if (!is_due(*schedule, last_run_start(app, task.id, now), now)) continue;
        // Refused, the tasks read are no longer the workspace's: the rest of
        // them are left to the next pass, which reads the workspace then in
        // effect.
        if (!enqueue_task(app, root, task.id)) break;
    }
    ++app.lock()->scheduler_passes;
}

void tick_loop(App app, TickDeps deps) {
    do {
        // Nothing a pass meets may end the scheduler or leave its thread.
        try {
            tick_pass(app, deps);
        } catch (...) {
        }
    } while (deps.sleep(kTickInterval));
}

TickDeps default_tick_deps() {
    TickDeps deps;
    deps.load_tasks = [](const std::filesystem::path& root) {
        std::vector<TickTask> out;
        for (Task& task : load_tasks(root)) {
            // A task too large to read has no text to run; running it by
            // hand says so.
            if (task.id_unsaved || task.too_large) continue;
            out.push_back({std::move(task.id), std::move(task.schedule), task.enabled});
        }
        return out;
    };
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.sleep = [](seconds d) {
        std::this_thread::sleep_for(d);
        return true;
    };
    return deps;
}

void tick_loop(App app) {
    tick_loop(std::move(app), default_tick_deps());
}

}  // namespace hollin
