#pragma once
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hollin {

using Json = nlohmann::ordered_json;

// The values of one record read from a file line or a whole file, one slot per
// known key in key order; an empty slot means the key (or the array element)
// was not given.
using RecordValues = std::vector<std::optional<Json>>;

// Reads a record the way every stored record is read: the text is one JSON
// value with only JSON white space around it (a byte-order mark is refused,
// not skipped); an object gives the values of the known keys, each allowed
// once, other keys ignored; an array gives the values in key order and must
// hold between min_array and keys.size() elements.
Result<RecordValues> read_record(std::string_view text,
                                 std::initializer_list<std::string_view> keys,
                                 std::size_t min_array);

// Reads one JSON value with the same surrounding rules, no record shape.
Result<Json> read_json_value(std::string_view text);

// Compact JSON text; invalid UTF-8 inside strings becomes U+FFFD instead of
// failing, characters outside ASCII stay UTF-8.
std::string dump_compact(const Json& value);

}  // namespace hollin
