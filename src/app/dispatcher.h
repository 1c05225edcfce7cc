#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/args.h"
#include "platform/result.h"

namespace hollin {

// Answers one call of the page, exactly once: the reply value as compact JSON
// text, or the rejection text.
using Answer = std::function<void(Result<std::string>)>;

// Runs a function on the main thread (the window's event loop).
using PostToMain = std::function<void(std::function<void()>)>;

struct Command {
    // Runs on a thread of its own and answers later through the main thread;
    // every other command answers inside the call.
    bool spawned = false;
    std::function<Result<Json>(const Args&)> body;
    // Set instead of body by the listings the page polls every few seconds:
    // they write their reply as compact JSON text themselves, without a value
    // tree in between.
    std::function<Result<std::string>(const Args&)> text_body = nullptr;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Matches a page call to a command by its exact name, reads its arguments and
// answers it.
class Dispatcher {
  public:
    Dispatcher(CommandTable table, PostToMain post_main);

    // False when the name is no command: the caller rejects the call itself.
    // Otherwise the call is answered exactly once.
    bool dispatch(const std::string& name, const Json& payload, Answer answer) const;

  private:
    std::shared_ptr<const CommandTable> table_;
    PostToMain post_main_;
};

// Runs a command body on already read arguments; an argument error becomes
// the rejection text. The reply is the compact JSON text the page receives.
Result<std::string> run_command_text(const Command& cmd, const std::string& name,
                                     const Json& payload);

// The same reply as a value, for tests.
Result<Json> run_command(const Command& cmd, const std::string& name, const Json& payload);

}  // namespace hollin
