#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hollin {

using Json = nlohmann::ordered_json;

// Raised by Args when an argument is absent or of the wrong form. The
// dispatcher turns it into the call's rejection; it never leaves the
// dispatcher.
struct ArgError {
    std::string text;
};

// Reads one command's arguments from the page's JSON object by key. Every
// reader but opt_text and opt_count requires the key; null counts as the wrong type.
class Args {
  public:
    Args(std::string_view command, const Json& payload) : command_(command), payload_(payload) {}

    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    // A non-negative integer without fraction, exponent or sign that fits
    // 64 bits.
    std::uint64_t count(std::string_view key) const;
    // The same or none, when the key is absent or null.
    std::optional<std::uint64_t> opt_count(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;

    // A record argument read by its owner's JSON reader; the reader's error
    // text becomes part of the argument error.
    template <typename T, typename Reader>
    T record(std::string_view key, Reader read) const {
        Result<T> r = read(require(key));
        if (!r) throw error(key, r.error());
        return std::move(r.value());
    }

    const std::string& command() const { return command_; }

  private:
    const Json* find(std::string_view key) const;
    const Json& require(std::string_view key) const;
    ArgError error(std::string_view key, std::string_view detail) const;
    ArgError wrong_type(std::string_view key, std::string_view expected, const Json& got) const;

    std::string command_;
    const Json& payload_;
};

// The JSON type name used in argument error texts ("a number", "null", ...).
std::string json_kind(const Json& v);

}  // namespace hollin
