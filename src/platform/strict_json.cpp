/*
 * Parses stored text as strict JSON and spreads it over a fixed list of keys. parse_value refuses
 * a leading byte-order mark, turns parser exceptions into errors and can collect the keys of the
 * outermost object while parsing. read_record takes an array by position or an object by key,
 * checking the collected keys for repeats.
 */
#include "platform/strict_json.h"

#include <algorithm>

namespace hollin {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// nlohmann's reader would skip a byte-order mark; stored records treat it as
// garbage, so it is refused before the reader sees it.
Result<Json> parse_value(std::string_view text, std::vector<std::string>* top_keys) {
    if (text.substr(0, kBom.size()) == kBom) {
        return fail("syntax error: unexpected byte-order mark at the start of the text");
    }
    Json::parser_callback_t cb = nullptr;
    if (top_keys) {
        // Depth 1 is the outermost object, so only its keys are recorded, not those of nested
        // objects.
        cb = [top_keys](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && depth == 1) {
                top_keys->push_back(parsed.get<std::string>());
            }
            return true;
        };
    }
    try {
        // Exceptions are enabled so that any parse failure becomes the caught message, and
        // comments are not accepted.
        return Json::parse(text.begin(), text.end(), cb, true, false);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

Result<Json> read_json_value(std::string_view text) {
    return parse_value(text, nullptr);
}

Result<RecordValues> read_record(std::string_view text,
                                 std::initializer_list<std::string_view> keys,
                                 std::size_t min_array) {
    std::vector<std::string> top_keys;
    auto parsed = parse_value(text, &top_keys);
    if (!parsed) return fail(parsed.error());
    Json& value = *parsed;
    RecordValues out(keys.size());
    if (value.is_array()) {
        // With three keys and min_array 2, arrays of two or three elements pass; one element gives
        // "expected 2 to 3 elements".
        if (value.size() < min_array || value.size() > keys.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                        (min_array == keys.size()
                             ? std::to_string(min_array)
                             : std::to_string(min_array) + " to " + std::to_string(keys.size())) +
                        " elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = std::move(value[i]);
        return out;
    }
    if (!value.is_object()) return fail("invalid type: expected an object or an array");
    std::size_t i = 0;
    for (std::string_view key : keys) {
        // The parsed object holds one entry per key, so a repeated key shows only in the recorded
        // key list.
        auto n = std::count(top_keys.begin(), top_keys.end(), key);
        if (n > 1) return fail("duplicate field `" + std::string(key) + "`");
        auto it = value.find(std::string(key));
        if (it != value.end()) out[i] = std::move(*it);
        ++i;
    }
    return out;
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hollin
