#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/window_host.h"
#include "run/state.h"

namespace hollin {

// The core's side of the window: answers the page's commands, starts the
// scheduler and the run worker once the window exists and its loop runs, and
// ends every agent when the window goes away.
class AppHost final : public WindowHost {
  public:
    explicit AppHost(App app) : app_(std::move(app)) {}
    // The state is made by `make` once the module calls start_up: a start
    // that hands over to a window already open never makes it.
    explicit AppHost(std::function<App()> make) : make_(std::move(make)) {}

    std::string version() const override;
    void start_up() override;
    void attach(WindowShell& shell) override;
    void started() override;
    void invoke(const std::string& cmd, const nlohmann::ordered_json& args,
                CommandReply reply) override;
    std::optional<CloseQuestion> close_question() override;
    void exit_requested() override;
    void exiting() override;

  private:
    std::optional<App> app_;
    std::function<App()> make_;
    WindowShell* shell_ = nullptr;
    bool started_ = false;
    std::unique_ptr<Dispatcher> dispatcher_;
};

// What the exit event does: marks the process as exiting and ends the task
// run's agent tree while holding the state lock, then every discussion agent.
// The journal lines that could be neither written nor kept go to standard
// error, where they are not lost without a word.
void end_agents_at_exit(const App& app);

// The question a close puts when runs' lines can be neither written nor kept
// for the next start: closing now would lose those runs.
std::optional<CloseQuestion> lost_runs_question(const App& app);

}  // namespace hollin
