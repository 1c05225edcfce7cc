#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acct/account.h"
#include "app/dispatcher.h"
#include "app/menu.h"
#include "discuss/discussion_run.h"
#include "platform/json_write.h"
#include "platform/result.h"
#include "run/state.h"
#include "ws/task.h"

namespace hollin {

// What the commands need of the window: installing a rebuilt menu. Empty
// when there is no window (tests); a language change then only builds it.
struct ShellServices {
    std::function<Status(const AppMenu&)> install_menu;
};

// The workspace root, copied under the state lock.
std::filesystem::path workspace_root(const App& app);

// The task rows as compact JSON text, as the page receives them.
std::string list_tasks_json(const App& app);

// A window of the task list as JSON text: {"total": every task, "rows": the
// rows of the window, `keep` naming a task by id}.
std::string list_tasks_window_json(const App& app, const ListWindow& window);
void stop(const App& app);
// Queues the task into `root`, the workspace its id was read in, or without
// one into the workspace in effect as the call begins: refused with the
// reason when another is in effect by the time the id would be queued.
Result<bool> run_now(const App& app, const std::string& id,
                     const std::optional<std::string>& root = std::nullopt);
// The settings' setters refuse a change that cannot be saved and keep the
// setting as it was.
Status set_paused(const App& app, bool paused);
Status set_accept(const App& app, bool on);
Status set_lang(const App& app, const ShellServices& shell, const std::string& lang);
// Changes the workspace. The one in use under another spelling is no change:
// its queue and its list stay. A change lets the queued runs go and names each
// in a notice; it is refused while a run is current, saying how many runs
// wait after it, and while the old workspace's waiting journal lines can be
// kept nowhere in its `.vantry`.
Status set_root(const App& app, const std::string& path);
Status open_path(const std::string& path);
Result<std::string> save_task(const App& app, const Task& task);
// Answers the sheets in `listed_in`, the workspace the files were listed in,
// or without one in the workspace in effect as the call begins; refused
// before any sheet is touched when `listed_in` is no longer in effect. A
// follow-up that a switch after that keeps from being queued is named in a
// notice.
Result<std::vector<std::string>> decide(const App& app, const std::string& kind,
                                        const std::vector<std::string>& files,
                                        const std::string& decision, const std::string& note,
                                        const std::optional<std::string>& listed_in = std::nullopt);
Result<DiscussionReply> discuss(const App& app, const std::string& kind, const std::string& file,
                                const std::string& message);

// The page's 26 commands by name.
CommandTable make_commands(App app, ShellServices shell);

}  // namespace hollin
