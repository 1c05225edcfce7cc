#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/journal.h"

namespace hollin {

// The final result line of the agent's stream.
struct StreamResult {
    std::string text;  // trimmed
    bool is_error = false;

    bool operator==(const StreamResult&) const = default;
};

// What one output line yields: steps (assistant lines) or a result (result
// lines), or nothing at all.
struct StreamEvent {
    std::vector<Step> steps;
    std::optional<StreamResult> result;
};

// Longest tool detail shown after the tool's name.
inline constexpr std::size_t kToolDetailChars = 220;

// Masks the secrets of a text (the run's SecretMasker).
using TextMask = std::function<std::string(std::string_view)>;

// Reads one stream-json line of the agent (without its line end, secrets
// already masked). Never fails: anything it does not use is passed over.
// With a mask, a tool's detail is masked before it is cut to its length: a
// secret cut in two would be found by neither half.
StreamEvent parse_stream_line(std::string_view line, const TextMask* mask = nullptr);
// The same for a line already known to be valid UTF-8: the check is skipped.
StreamEvent parse_valid_stream_line(std::string_view line, const TextMask* mask = nullptr);

}  // namespace hollin
