#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/strict_json.h"

namespace hollin {

// Parses JSON like read_json_value (no byte-order mark, only white space
// after the value), but a key given twice in one object, at any depth, is
// kept twice in file order, so that record_fields can refuse it inside
// nested records too. Lookups such as find() see the first one.
Result<Json> parse_json_strict(std::string_view text);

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

}  // namespace hollin
