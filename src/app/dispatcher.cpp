#include "app/dispatcher.h"

#include "platform/json_record.h"

#include <thread>
#include <utility>

namespace hollin {

Dispatcher::Dispatcher(CommandTable table, PostToMain post_main)
    : table_(std::make_shared<const CommandTable>(std::move(table))),
      post_main_(std::move(post_main)) {}

Result<std::string> run_command_text(const Command& cmd, const std::string& name,
                                     const Json& payload) {
    try {
        Args args(name, payload);
        if (cmd.text_body) return cmd.text_body(args);
        Result<Json> value = cmd.body(args);
        if (!value) return fail(value.error());
        return dump_compact(*value);
    } catch (const ArgError& e) {
        return fail(e.text);
    } catch (const std::exception& e) {
        // Memory running short while a reply of megabytes is built rejects
        // the call; on a thread of its own nothing else would catch it.
        return fail(e.what());
    } catch (...) {
        return fail("command failed");
    }
}

Result<Json> run_command(const Command& cmd, const std::string& name, const Json& payload) {
    try {
        Args args(name, payload);
        if (!cmd.text_body) return cmd.body(args);
        Result<std::string> text = cmd.text_body(args);
        if (!text) return fail(text.error());
        return Json::parse(*text);
    } catch (const ArgError& e) {
        return fail(e.text);
    }
}

bool Dispatcher::dispatch(const std::string& name, const Json& payload, Answer answer) const {
    auto it = table_->find(name);
    if (it == table_->end()) return false;
    const Command& cmd = it->second;
    if (!cmd.spawned) {
        answer(run_command_text(cmd, name, payload));
        return true;
    }
    // The thread keeps its own copies of everything it touches: the page may
    // reload, and the window object may be gone, long before a discussion
    // ends. The answer still goes back through the main thread exactly once.
    std::thread([table = table_, cmd = &cmd, name, payload, post = post_main_,
                 answer = std::move(answer)]() mutable {
        Result<std::string> result = run_command_text(*cmd, name, payload);
        post([answer = std::move(answer), result = std::move(result)]() mutable {
            answer(std::move(result));
        });
    }).detach();
    return true;
}

}  // namespace hollin
