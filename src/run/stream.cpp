#include "run/stream.h"

#include "platform/strict_json.h"

namespace hollin {

namespace {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

std::string string_or_empty(const Json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Input keys tried in this order for the detail shown after a tool's name.
constexpr std::string_view kDetailKeys[] = {"command", "file_path",   "pattern", "url",
                                            "query",   "description", "prompt"};

std::string tool_detail(const Json* input) {
    if (!input) return {};
    for (std::string_view key : kDetailKeys) {
        const Json* v = member(*input, key);
        if (v && v->is_string()) return v->get<std::string>();
    }
    return {};
}

void add_item_step(const Json& item, const std::string& t, std::vector<Step>& steps) {
    const Json* type = member(item, "type");
    if (!type || !type->is_string()) return;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "tool_use") {
        const Json* name = member(item, "name");
        std::string text = name && name->is_string() ? name->get<std::string>() : "?";
        text += '\t';
        text += clip_text(tool_detail(member(item, "input")), kToolDetailChars);
        steps.push_back(Step{t, "tool", std::move(text)});
    } else if (kind == "text") {
        std::string text = string_or_empty(member(item, "text"));
        std::string_view trimmed = trim_white_space(text);
        if (!trimmed.empty()) steps.push_back(Step{t, "say", std::string(trimmed)});
    }
}

}  // namespace

StreamEvent parse_stream_line(std::string_view line) {
    StreamEvent event;
    auto parsed = read_json_value(line);
    std::string t = clock_hms();
    if (!parsed) return event;
    const Json& value = *parsed;
    const Json* type = member(value, "type");
    if (!type || !type->is_string()) return event;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "assistant") {
        const Json* message = member(value, "message");
        const Json* content = message ? member(*message, "content") : nullptr;
        if (!content || !content->is_array()) return event;
        for (const Json& item : *content) add_item_step(item, t, event.steps);
    } else if (kind == "result") {
        std::string text = string_or_empty(member(value, "result"));
        const Json* is_error = member(value, "is_error");
        event.result = StreamResult{std::string(trim_white_space(text)),
                                    is_error && is_error->is_boolean() && is_error->get<bool>()};
    }
    return event;
}

}  // namespace hollin
