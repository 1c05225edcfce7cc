#include "app/window_host.h"

#include <atomic>
#include <utility>

#include "i18n/messages.h"

namespace hollin {

// The shell's own text, like the dispatcher's argument errors.
constexpr const char* kNoAnswer = "command gave no answer";

struct CommandReply::State {
    Sink sink;
    std::atomic<bool> done{false};

    // Claims the one answer of this call; false when it was given already.
    bool claim() { return !done.exchange(true); }

    void send(std::string envelope) {
        try {
            sink(std::move(envelope));
        } catch (...) {
            // The sink only queues work for the main thread; nothing to undo.
        }
    }

    ~State() {
        if (!done.load()) send(error_envelope(kNoAnswer));
    }

    static std::string error_envelope(const std::string& text) {
        nlohmann::ordered_json env{{"err", text}};
        return env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
};

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void CommandReply::resolve(const nlohmann::ordered_json& value) const {
    if (!state_->claim()) return;
    std::string envelope;
    try {
        envelope = "{\"ok\":" +
                   value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                   "}";
    } catch (...) {
        envelope = State::error_envelope(kNoAnswer);
    }
    state_->send(std::move(envelope));
}

void CommandReply::resolve_text(std::string json_text) const {
    if (!state_->claim()) return;
    std::string envelope;
    envelope.reserve(json_text.size() + 7);
    envelope.append("{\"ok\":").append(json_text).append("}");
    state_->send(std::move(envelope));
}

void CommandReply::reject(const std::string& text) const {
    if (!state_->claim()) return;
    state_->send(State::error_envelope(text));
}

bool CommandReply::answered() const {
    return state_->done.load();
}

BoxButtons box_buttons() {
    return {tr("确定"), tr("取消")};
}

// Like the argument errors of the dispatcher, this is the shell's own text,
// not one of the program's messages, so it is not translated.
std::string unknown_command_text(std::string_view cmd) {
    std::string text = "command \"";
    text.append(cmd).append("\" not found");
    return text;
}

}  // namespace hollin
