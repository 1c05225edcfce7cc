#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "run/journal.h"
#include "run/state.h"

namespace hollin {

struct TimeOfDay {
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59

    bool operator==(const TimeOfDay&) const = default;
};

// Run again once `interval` has passed since the last start.
struct EverySchedule {
    std::chrono::minutes interval{1};

    bool operator==(const EverySchedule&) const = default;
};

// Run once a day at a local time, Monday to Friday only when weekdays_only.
struct DailySchedule {
    bool weekdays_only = false;
    TimeOfDay time;

    bool operator==(const DailySchedule&) const = default;
};

using Schedule = std::variant<EverySchedule, DailySchedule>;

// Longest interval an every-schedule may have, in minutes.
inline constexpr std::int64_t kMaxIntervalMinutes = 153722867280912;

// Reads a schedule text in Chinese, English or Japanese ("每 5 分钟",
// "every 2 hours", "毎日 9:00", "工作日 每天 18:30"); the refusal names the
// text exactly as given.
Result<Schedule> parse_schedule(std::string_view text);

// Whether the task is due at `now`, given the start of its newest run.
bool is_due(const Schedule& schedule, std::optional<TimePoint> last, TimePoint now);

// When the task will next be due; `now` when it is due already.
TimePoint next_fire_time(const Schedule& schedule, std::optional<TimePoint> last, TimePoint now);

// The instant of `time` on the local date of `base`. A time repeated when
// daylight-saving time ends gives the earlier instant; a time skipped when it
// begins gives the first instant after the gap; out of range gives base.
TimePoint local_time_on(TimePoint base, TimeOfDay time);

// The tick's view of a task.
struct TickTask {
    std::string id;
    std::string schedule;
    bool enabled = false;
};

// What a scheduler pass needs from outside, replaceable in tests.
struct TickDeps {
    std::function<std::vector<TickTask>(const std::filesystem::path& root)> load_tasks;
    std::function<TimePoint()> now;
    // Sleeps between passes; returning false ends the loop.
    std::function<bool(std::chrono::seconds)> sleep;
};

// Pause between the end of one pass and the start of the next.
inline constexpr std::chrono::seconds kTickInterval{5};

// One pass: unless paused, queues every enabled task whose schedule reads and
// is due against the start of its newest run. Paused or not, in a workspace
// this program holds, it first tries the journal lines still waiting for
// room (see RunLedger::retry_waiting).
void tick_pass(const App& app, const TickDeps& deps);

// A pass at once, then one pass kTickInterval after the end of each pass.
void tick_loop(App app, TickDeps deps);

// The workspace's tasks, the clock and a real sleep. A task whose id could
// not be stored is left out: its id would change at every load.
TickDeps default_tick_deps();

// tick_loop with the default dependencies; runs until the process ends.
void tick_loop(App app);

}  // namespace hollin
