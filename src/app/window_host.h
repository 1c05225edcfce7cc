#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/menu.h"
#include "platform/result.h"
#include "run/notifier.h"

namespace hollin {

// The window module (libhollin-gtk.so, loaded with dlopen in window mode) and
// the core meet only through the two interfaces below: the module calls the
// core through WindowHost, the core reaches the module's event loop through
// WindowShell. Both sides are built from the same tree with the same
// compiler, so standard library types may cross.

// One command call of the page, answered exactly once. Copies share the call:
// the first resolve or reject wins and later ones are ignored, so a reply
// may be handed to another thread and answered from there. If the last copy
// goes away unanswered, the call is rejected, so the page never waits
// forever. Thread-safe.
class CommandReply {
  public:
    // Receives the envelope sent to the page: {"ok": value} or {"err": text}.
    // Called once, on the thread that answers; the module forwards it to the
    // main thread itself.
    using Sink = std::function<void(std::string envelope)>;

    explicit CommandReply(Sink sink);

    void resolve(const nlohmann::ordered_json& value) const;
    // The value already written as compact JSON text; sent as it stands.
    void resolve_text(std::string json_text) const;
    void reject(const std::string& text) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Services of the window module that the core may use once the module runs.
class WindowShell {
  public:
    virtual ~WindowShell() = default;
    // A function that runs fn on the main thread (the GTK event loop),
    // callable from any thread. It refers to nothing of the shell: a call
    // answered on a thread of its own may end after the shell is gone, at
    // exit. fn must not throw.
    virtual std::function<void(std::function<void()>)> poster() const = 0;
    // Closes the window and ends the event loop.
    virtual void quit() = 0;
    // Desktop notifications; lives as long as the shell.
    virtual Notifier& notifier() = 0;
    // Replaces the window's menu with a newly built one (main thread).
    virtual Status set_menu(const AppMenu& menu) = 0;
};

// The labels of a native message box's buttons.
struct BoxButtons {
    std::string ok;
    std::string cancel;
};

// The labels in the current language, which is the page's.
BoxButtons box_buttons();

// A yes/no question put to the person before the window closes: OK closes,
// Cancel keeps the window open.
struct CloseQuestion {
    std::string text;
    BoxButtons buttons;
};

// What the window module needs of the core.
class WindowHost {
  public:
    virtual ~WindowHost() = default;

    // The application version shown to the page ("0.1.3").
    virtual std::string version() const = 0;

    // The window's menu, built in the current language when the window is
    // made.
    virtual AppMenu menu() const { return build_app_menu(); }

    // The labels of a message box's buttons, asked at each box: the page's
    // language may have changed since the last.
    virtual BoxButtons buttons() const { return box_buttons(); }

    // Called once on the main thread, after the toolkit is initialised and
    // the module has made sure that no window of the application in this
    // desktop session takes the start over; the program's own start-up
    // (settings, workspace, journal) happens here, before attach.
    virtual void start_up() {}

    // Called once on the main thread, after the toolkit is initialised and
    // before the window exists; the shell outlives every later call.
    virtual void attach(WindowShell&) {}

    // Called once on the main thread from the running event loop, after the
    // window exists: background work that reports through the window
    // (notifications, replies) starts here, never earlier.
    virtual void started() {}

    // A command call of the app's own page, on the main thread. args is the
    // JSON value the page passed (an object for every command of the page).
    // Must not throw; answer through reply, now or later from any thread.
    virtual void invoke(const std::string& cmd, const nlohmann::ordered_json& args,
                        CommandReply reply) = 0;

    // The person asks to close the window (main thread): what to ask before
    // it goes, when closing now would lose something; none closes at once.
    virtual std::optional<CloseQuestion> close_question() { return std::nullopt; }

    // The last window is closing / the event loop has ended (main thread).
    virtual void exit_requested() {}
    virtual void exiting() {}
};

// Rejection text of the shell for a call whose name is no command.
std::string unknown_command_text(std::string_view cmd);

// Bumped whenever WindowHost, WindowShell or CommandReply change shape, so a
// stale module is refused instead of crashing.
inline constexpr int kWindowHostAbi = 7;

// The one function the module exports: runs the window until it closes and
// returns the process exit code.
inline constexpr const char* kWindowEntryName = "hollin_gtk_run";
using WindowEntry = int (*)(WindowHost* host, int abi);

}  // namespace hollin
