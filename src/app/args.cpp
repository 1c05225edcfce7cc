/*
 * Turns a page command's JSON arguments into typed values, and throws ArgError when a key is
 * missing, given twice or of the wrong JSON type. Every reader looks its key up through find,
 * which scans the whole object. wrong_type builds an "expected …, got …" detail from json_kind,
 * and error wraps any detail with the argument and command names.
 */
#include "app/args.h"

namespace hollin {

// Integers are named by how the reader stored them: -3 gives "a negative integer", while 3.0 gives
// "a number with a fraction or exponent".
std::string json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::number_unsigned:
            return "an unsigned integer";
        case Json::value_t::number_integer:
            return "a negative integer";
        case Json::value_t::number_float:
            return "a number with a fraction or exponent";
        default:
            return "an unsupported value";
    }
}

// Returns null when the payload is not an object or lacks the key. The loop keeps going after a
// match so that a second copy of the key is still seen.
const Json* Args::find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    // The reader keeps a key given twice; like a stored record, such an
    // argument is refused rather than read with either value.
    const Json* found = nullptr;
    for (auto it = payload_.begin(); it != payload_.end(); ++it) {
        if (it.key() != key) continue;
        if (found) throw error(key, "duplicate field `" + std::string(key) + "`");
        found = &*it;
    }
    return found;
}

// For key "id", command "run_now" and detail "missing", this yields: invalid argument "id" of
// command "run_now": missing.
ArgError Args::error(std::string_view key, std::string_view detail) const {
    std::string t = "invalid argument \"";
    t += key;
    t += "\" of command \"";
    t += command_;
    t += "\": ";
    t += detail;
    return ArgError{std::move(t)};
}

ArgError Args::wrong_type(std::string_view key, std::string_view expected, const Json& got) const {
    std::string d = "expected ";
    d += expected;
    d += ", got ";
    d += json_kind(got);
    return error(key, d);
}

const Json& Args::require(std::string_view key) const {
    const Json* v = find(key);
    if (!v) throw error(key, "missing");
    return *v;
}

std::string Args::text(std::string_view key) const {
    const Json& v = require(key);
    if (!v.is_string()) throw wrong_type(key, "a string", v);
    return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = find(key);
    // Null is read like an absent key, so the page may send either one to mean no value.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw wrong_type(key, "a string or null", *v);
    return v->get<std::string>();
}

bool Args::flag(std::string_view key) const {
    const Json& v = require(key);
    if (!v.is_boolean()) throw wrong_type(key, "a boolean", v);
    return v.get<bool>();
}

std::uint64_t Args::count(std::string_view key) const {
    const Json& v = require(key);
    // The JSON reader keeps non-negative integers as unsigned; a sign makes
    // them signed and a fraction, an exponent or more than 64 bits a float.
    if (!v.is_number_unsigned()) throw wrong_type(key, "a non-negative whole number", v);
    return v.get<std::uint64_t>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
    const Json& v = require(key);
    if (!v.is_array()) throw wrong_type(key, "an array of strings", v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        if (!e.is_string()) throw wrong_type(key, "an array of strings", v);
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace hollin
