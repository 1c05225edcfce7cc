#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hollin {

using Json = nlohmann::ordered_json;

// Nesting allowed in a stored record or an argument. Nothing we store comes
// near it; deeper text is refused as malformed, so that no file can make a
// copy or comparison of the value recurse deep enough to crash.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads one JSON value the way every stored record is read: only JSON white
// space around it (a byte-order mark is refused, not skipped), nesting up to
// kMaxJsonDepth, an escaped lone UTF-16 surrogate read as U+FFFD. A key given
// twice in one object, at any depth, is kept twice in file order, so that
// record_fields can refuse it inside nested records too; lookups such as
// find() see the first one.
Result<Json> parse_json_strict(std::string_view text);

// A place in a text, as a person counts it: line and column, both from 1,
// columns in characters.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;

    bool operator==(const TextPosition&) const = default;
};

// The place of the byte at `offset` in `text` (the end when past it).
TextPosition text_position(std::string_view text, std::size_t offset);

// Where parse_json_strict stops reading `text` as JSON: the first character
// it could not take. None when the text reads, or fails for its depth.
std::optional<TextPosition> json_error_position(std::string_view text);

// The string given for `key` at the top level of the JSON object in `text`
// (the last one when the key is given twice); none when the text is not
// JSON, not an object, or the value is not a string. Reads the text as a
// stream without building a tree, so valid text of any depth is read.
std::optional<std::string> read_top_string(std::string_view text, std::string_view key);

// The values of one record read from a file line or a whole file, one slot per
// known key in key order; an empty slot means the key (or the array element)
// was not given.
using RecordValues = std::vector<std::optional<Json>>;

// Why read_record refused a text, for a caller that words the refusal for the
// person rather than passing on its English text.
struct RecordRefusal {
    enum class Kind {
        malformed,     // not JSON
        too_deep,      // JSON nested deeper than kMaxJsonDepth
        not_a_record,  // neither an object nor an array
        length,        // an array of the wrong length, `given` elements long
        duplicate,     // the known key `key` given twice
    };
    Kind kind = Kind::malformed;
    std::string key;
    std::size_t given = 0;
};

// Reads a record with parse_json_strict: an object gives the values of the
// known keys, each allowed once, other keys ignored; an array gives the
// values in key order and must hold between min_array and keys.size()
// elements. A refusal is also told in `why` when given.
Result<RecordValues> read_record(std::string_view text,
                                 std::initializer_list<std::string_view> keys,
                                 std::size_t min_array, RecordRefusal* why = nullptr);

// The values of a record's known keys, one per entry of `keys` (nullptr when
// absent). An object may hold other keys, which are ignored, but no known key
// twice; an array must hold exactly one value per key, in key order.
Result<std::vector<const Json*>> record_fields(const Json& value,
                                               const std::vector<std::string_view>& keys);

// Typed reads of one field; `value` may be nullptr (the key was absent),
// which is refused as a missing field.
Result<std::string> field_string(const Json* value, std::string_view key);
Result<bool> field_bool(const Json* value, std::string_view key);
Result<std::uint64_t> field_u64(const Json* value, std::string_view key);
Result<std::vector<std::string>> field_string_list(const Json* value, std::string_view key);

// Compact JSON text; invalid UTF-8 inside strings becomes U+FFFD instead of
// failing, characters outside ASCII stay UTF-8.
std::string dump_compact(const Json& value);

}  // namespace hollin
