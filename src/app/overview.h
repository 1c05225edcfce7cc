#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "run/journal.h"
#include "run/state.h"
#include "ws/task.h"
#include "ws/tasks.h"

namespace hollin {

// The whole application's state for the page's refresh, read under one
// holding of the state lock.
Json overview(const App& app);

// One row of the task list: the task's own fields, then its state, last run,
// next run and schedule error. `now` is taken once per list.
Json task_row(const App& app, Task task, TimePoint now);

// The rows of all the tasks, in their order; each row as task_row gives it.
Json task_rows(const App& app, std::vector<Task> tasks, TimePoint now);

// The same rows as task_rows gives, as compact JSON text; only those of the
// tasks [first, end) when given.
std::string task_rows_json(const App& app, const SharedTasks& tasks, TimePoint now,
                           std::size_t first = 0, std::size_t end = SIZE_MAX);

// The queued tasks by name (the id itself when no task has it).
std::vector<std::string> queue_names(const std::deque<std::string>& queue,
                                     const std::vector<Task>& tasks);

// The runs whose start text begins with `date` ("%Y-%m-%d"), in list order.
std::vector<const Run*> runs_of_day(const std::vector<Run>& runs, std::string_view date);

// Local time texts used by the rows.
std::string local_date(TimePoint t);          // "%Y-%m-%d"
std::string local_month_minute(TimePoint t);  // "%m-%d %H:%M"

}  // namespace hollin
