/*
 * Reads stored JSON records strictly by driving nlohmann's SAX reader with one of three handlers.
 * KeepDuplicatesBuilder builds the whole value, keeping repeated keys and refusing deep nesting.
 * TopStringReader picks out one top-level string without building a tree. ErrorPlace only records
 * where reading stopped. Every entry point refuses a leading byte-order mark and passes the text
 * through replace_lone_surrogates before parsing. read_record and record_fields then map a parsed
 * object or array onto a list of known keys, and the field_* helpers turn one slot into a typed
 * value or an English error.
 */
#include "platform/json_record.h"

#include <algorithm>
#include <utility>

#include "platform/json_text.h"

namespace hollin {

namespace {

using Object = Json::object_t;
using ObjectBase = std::vector<std::pair<const std::string, Json>>;

// Builds the value like nlohmann's own DOM parser, except that an object
// keeps every key it is given, duplicates included.
class KeepDuplicatesBuilder : public nlohmann::json_sax<Json> {
  public:
    Json root;
    std::string error;
    // Set only by open() when the nesting limit is hit, so that parse_strict can tell a depth
    // refusal from malformed text.
    bool too_deep = false;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    // nlohmann calls key() just before the member's value arrives, so the key waits here until
    // place() moves it into the object.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // Returning false stops sax_parse, which then returns false; the message kept here becomes the
    // error of parse_strict.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

  private:
    // Each pointer is to the last element of its parent. A parent gains elements only after that
    // child has closed and been popped, so a parent's growth never moves a pointer still on the
    // stack.
    std::vector<Json*> stack_;
    std::string key_;

    // Returns where the value landed, so that open() can push a new array or object as the
    // container for what follows.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // ordered_map is a vector of pairs: appending to it directly keeps
        // a second pair with the same key, which its own insert would merge.
        auto& pairs = static_cast<ObjectBase&>(top.get_ref<Object&>());
        pairs.emplace_back(std::move(key_), std::move(v));
        return &pairs.back().second;
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json&& v) {
        // stack_ counts only open arrays and objects, not scalars: with kMaxJsonDepth at 128, the
        // 129th nested opening is refused.
        if (stack_.size() >= kMaxJsonDepth) {
            error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            too_deep = true;
            return false;
        }
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        // nlohmann reports an end only after its matching start, so the stack is never empty here.
        stack_.pop_back();
        return true;
    }
};

// Tracks only the depth and whether the current top-level key matches. Any later value for that
// key replaces the result, so {"a":"x","a":1} yields none while {"a":1,"a":"x"} yields "x".
class TopStringReader : public nlohmann::json_sax<Json> {
  public:
    explicit TopStringReader(std::string_view key) : key_(key) {}
    std::optional<std::string> found;

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& v) override {
        if (at_key()) found = std::move(v);
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // Keys at deeper levels are ignored, so matches_ keeps its value while a nested value is
        // read; at_key() checks depth_ == 1 to keep nested values from touching found.
        if (depth_ == 1) matches_ = k == key_;
        return true;
    }
    // A failure anywhere in the text makes read_top_string return none, even when a string was
    // already found.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    std::string_view key_;
    std::size_t depth_ = 0;
    bool top_object_ = false;
    bool matches_ = false;

    bool at_key() const { return depth_ == 1 && top_object_ && matches_; }
    bool other() {
        if (at_key()) found.reset();
        return true;
    }
    bool open(bool object) {
        // An array or object given as the key's value clears a string found earlier, just as a
        // scalar does through other().
        other();
        if (depth_ == 0) top_object_ = object;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
};

// Reads without keeping anything, to learn where reading stops.
class ErrorPlace : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::size_t> byte;  // nlohmann's count: 1 for the first byte

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // Only a parse_error carries a byte count; any other exception kind leaves byte empty,
        // which json_error_position reports as none.
        if (auto* parse = dynamic_cast<const nlohmann::detail::parse_error*>(&ex))
            byte = parse->byte;
        return false;
    }
};

std::string missing(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string wrong_type(std::string_view key, std::string_view expected) {
    return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

// parse_json_strict, telling also whether the text was refused for its depth.
Result<Json> parse_strict(std::string_view text, bool& too_deep) {
    too_deep = false;
    // nlohmann's reader would skip a byte-order mark; stored records treat it
    // as garbage.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return fail("expected value at line 1 column 1: byte-order mark not allowed");
    }
    std::string storage;
    // The returned view may point into storage, which therefore has to live until parsing ends.
    text = replace_lone_surrogates(text, storage);
    KeepDuplicatesBuilder builder;
    bool ok = false;
    try {
        // With strict set to true, sax_parse requires the whole input to be one value with only
        // white space after it.
        ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return fail(ex.what());
    }
    too_deep = builder.too_deep;
    // Falls back to a generic message when no handler filled in error.
    if (!ok) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    return std::move(builder.root);
}

// The kind is stored only when the caller asked for it; the English text is returned either way.
Error refuse(RecordRefusal* why, RecordRefusal refusal, std::string text) {
    if (why) *why = std::move(refusal);
    return fail(std::move(text));
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    bool too_deep = false;
    return parse_strict(text, too_deep);
}

TextPosition text_position(std::string_view text, std::size_t offset) {
    text = text.substr(0, std::min(offset, text.size()));
    TextPosition at;
    std::size_t line_start = text.rfind('\n');
    // line starts at 1, so each newline before the offset adds one.
    at.line += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string_view line =
        line_start == std::string_view::npos ? text : text.substr(line_start + 1);
    // Every byte that does not continue a UTF-8 sequence begins a character.
    for (char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++at.column;
    return at;
}

std::optional<TextPosition> json_error_position(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return TextPosition{};
    std::string storage;
    std::string_view read = replace_lone_surrogates(text, storage);
    // ErrorPlace has no depth limit, so text that parse_strict refuses only for its depth reads
    // here and gives none.
    ErrorPlace place;
    try {
        if (Json::sax_parse(read, &place, nlohmann::detail::input_format_t::json, true))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!place.byte || *place.byte == 0) return std::nullopt;
    // The byte named is the last one read: the one that did not fit.
    return text_position(read, *place.byte - 1);
}

std::optional<std::string> read_top_string(std::string_view text, std::string_view key) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    std::string storage;
    text = replace_lone_surrogates(text, storage);
    TopStringReader reader(key);
    try {
        if (!Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(reader.found);
}

Result<RecordValues> read_record(std::string_view text,
                                 std::initializer_list<std::string_view> keys,
                                 std::size_t min_array, RecordRefusal* why) {
    using Kind = RecordRefusal::Kind;
    bool too_deep = false;
    auto parsed = parse_strict(text, too_deep);
    if (!parsed)
        return refuse(why, {too_deep ? Kind::too_deep : Kind::malformed, {}, 0}, parsed.error());
    Json& value = *parsed;
    RecordValues out(keys.size());
    if (value.is_array()) {
        // Example: with three keys and min_array 2, a one-element array is refused as "invalid
        // length 1, expected 2 to 3 elements"; with min_array 3 it would read "expected 3
        // elements".
        if (value.size() < min_array || value.size() > keys.size()) {
            return refuse(why, {Kind::length, {}, value.size()},
                          "invalid length " + std::to_string(value.size()) + ", expected " +
                              (min_array == keys.size() ? std::to_string(min_array)
                                                        : std::to_string(min_array) + " to " +
                                                              std::to_string(keys.size())) +
                              " elements");
        }
        // Slots past the array's end stay empty, which callers read as "not given".
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = std::move(value[i]);
        return out;
    }
    if (!value.is_object())
        return refuse(why, {Kind::not_a_record, {}, 0},
                      "invalid type: expected an object or an array");
    // The builder keeps repeated keys as separate pairs in file order, so a known key given twice
    // is seen twice here; unknown keys are skipped even when repeated.
    for (auto& [k, v] : value.get_ref<Object&>()) {
        auto known = std::find(keys.begin(), keys.end(), k);
        if (known == keys.end()) continue;
        auto& slot = out[static_cast<std::size_t>(known - keys.begin())];
        // A slot counts as filled once it holds any value, JSON null included, so a second
        // occurrence after a null is still refused.
        if (slot) return refuse(why, {Kind::duplicate, k, 0}, "duplicate field `" + k + "`");
        slot = std::move(v);
    }
    return out;
}

// Works on a value already parsed, and the pointers it returns point into `value`, which must
// outlive them. Unlike read_record, an array must match the key count exactly.
Result<std::vector<const Json*>> record_fields(const Json& value,
                                               const std::vector<std::string_view>& keys) {
    std::vector<const Json*> out(keys.size(), nullptr);
    if (value.is_array()) {
        if (value.size() != keys.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                        std::to_string(keys.size()) + " values");
        }
        for (size_t i = 0; i < keys.size(); ++i) out[i] = &value[i];
        return out;
    }
    if (!value.is_object()) return fail("invalid type: expected an object or an array");
    for (const auto& [k, v] : value.get_ref<const Object&>()) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (k != keys[i]) continue;
            if (out[i]) return fail("duplicate field `" + k + "`");
            out[i] = &v;
        }
    }
    return out;
}

Result<std::string> field_string(const Json* value, std::string_view key) {
    if (!value) return fail(missing(key));
    if (!value->is_string()) return fail(wrong_type(key, "a string"));
    return value->get<std::string>();
}

Result<bool> field_bool(const Json* value, std::string_view key) {
    if (!value) return fail(missing(key));
    if (!value->is_boolean()) return fail(wrong_type(key, "a boolean"));
    return value->get<bool>();
}

Result<std::uint64_t> field_u64(const Json* value, std::string_view key) {
    if (!value) return fail(missing(key));
    // "-0" reads as a signed zero; every other signed value is negative.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        if (value->get<std::int64_t>() == 0) return std::uint64_t{0};
        return fail(wrong_type(key, "an unsigned integer"));
    }
    // A float such as 1.0 is neither signed nor unsigned integer, so it is refused here.
    if (!value->is_number_unsigned()) return fail(wrong_type(key, "an unsigned integer"));
    return value->get<std::uint64_t>();
}

Result<std::vector<std::string>> field_string_list(const Json* value, std::string_view key) {
    if (!value) return fail(missing(key));
    if (!value->is_array()) return fail(wrong_type(key, "an array of strings"));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const Json& item : *value) {
        // One non-string element refuses the whole list; no partial list is returned.
        if (!item.is_string()) return fail(wrong_type(key, "an array of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string dump_compact(const Json& value) {
    // An indent of -1 gives the compact form with no added spaces; ensure_ascii false keeps
    // non-ASCII characters as UTF-8, and the replace handler substitutes U+FFFD for invalid bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hollin
