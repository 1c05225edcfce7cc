#include "run/output_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <utf8cpp/utf8.h>

#include "acct/account_env.h"
#include "platform/byte_scan.h"
#include "platform/json_text.h"
#include "platform/json_write.h"

namespace hollin {
namespace {

constexpr size_t kMinMaskedChars = 4;

size_t two_bytes(const char* p) {
    return static_cast<size_t>(static_cast<unsigned char>(p[0])) << 8 |
           static_cast<unsigned char>(p[1]);
}

size_t char_count(std::string_view s) {
    if (!utf8::is_valid(s.begin(), s.end())) return s.size();
    return static_cast<size_t>(utf8::distance(s.begin(), s.end()));
}

}  // namespace

SecretMasker::SecretMasker(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
    for (const std::string& s : secrets_) {
        if (s.empty() || char_count(s) < kMinMaskedChars) continue;
        active_.push_back(s);
        // A byte of a character outside the first plane takes half of a
        // surrogate pair, six bytes: at most twelve bytes spell one byte.
        widest_spelling_ = std::max(widest_spelling_, 12 * s.size());
        // A secret holding "*" may appear only once others are masked (the
        // "***" they leave behind can complete it): no shortcut then.
        if (s.size() < 2 || s.find('*') != std::string::npos) always_slow_ = true;
    }
    if (always_slow_ || active_.empty()) return;
    step_ = active_.front().size();
    for (std::string_view s : active_) step_ = std::min(step_, s.size());
    --step_;
    for (std::string_view s : active_) {
        starts_.set(two_bytes(s.data()));
        for (size_t k = 0; k < step_; ++k) grams_.set(two_bytes(s.data() + k));
    }
}

// Every secret is at least step_ + 1 bytes long, so any place it occurs
// covers one of the pairs looked at every step_ bytes, and that pair is one of
// its first step_ pairs (grams_). Only around such a pair are the starts
// compared.
bool SecretMasker::may_hold_secret(std::string_view text) const {
    if (always_slow_) return true;
    if (text.size() < 2) return false;
    const char* p = text.data();
    const size_t last = text.size() - 1;
    for (size_t at = 0; at < last; at += step_) {
        if (!grams_.test(two_bytes(p + at))) continue;
        for (size_t i = at >= step_ - 1 ? at - (step_ - 1) : 0; i <= at; ++i) {
            if (!starts_.test(two_bytes(p + i))) continue;
            for (std::string_view s : active_) {
                if (s.size() <= text.size() - i && std::memcmp(p + i, s.data(), s.size()) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::string SecretMasker::mask(std::string_view text) const {
    std::string out;
    mask_into(text, out);
    return out;
}

void SecretMasker::mask_in_place(std::string& text) const {
    if (active_.empty() || !may_hold_secret(text)) return;
    text = redact_secrets(text, secrets_);
}

bool SecretMasker::mask_into(std::string_view text, std::string& out) const {
    if (active_.empty() || !may_hold_secret(text)) {
        out.append(text);
        return false;
    }
    out += redact_secrets(text, secrets_);
    return true;
}

namespace {

// Whether the "\u" escape at p (n bytes on) is one the agent's writer uses:
// a control character without a short escape, in lower-case hex.
bool is_own_unit_escape(const char* p, std::size_t n) {
    if (n < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1')) return false;
    const char low = p[5];
    int v = low >= '0' && low <= '9' ? low - '0' : low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
    if (v < 0) return false;
    v += (p[4] - '0') * 16;
    return v != '\b' && v != '\t' && v != '\n' && v != '\f' && v != '\r';
}

// Whether the text holds an escape other than the writer's own: the quote,
// the backslash, the five short ones and "\u00XX" for the other control
// characters. Lines without any are the rule; one search per backslash.
bool has_foreign_escape(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const void* hit = std::memchr(p + i, '\\', n - i);
        if (!hit) return false;
        const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        if (k + 1 >= n) return false;
        switch (p[k + 1]) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                i = k + 2;
                break;
            case 'u':
                if (!is_own_unit_escape(p + k, n - k)) return true;
                i = k + 6;
                break;
            default:
                return true;
        }
    }
    return false;
}

// The text of a JSON string's body (what stands between its quotes), read
// the lenient way: an unknown escape stands for its character, and half a
// surrogate pair for U+FFFD.
std::string decode_json_body(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t k = raw.find('\\', i);
        if (k == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, k - i));
        i = k + decode_escape(raw, k, &out, EscapeReading::lenient);
    }
    return out;
}

}  // namespace

bool SecretMasker::mask_line_into(std::string_view line, std::string& out) const {
    if (active_.empty() || !has_foreign_escape(line)) return mask_into(line, out);
    std::string rewritten;
    if (!mask_decoded_strings(line, rewritten)) return mask_into(line, out);
    mask_into(rewritten, out);
    return true;
}

std::string SecretMasker::mask_line(std::string_view line) const {
    std::string out;
    mask_line_into(line, out);
    return out;
}

// Goes through the strings of the line from quote to quote. Only a string
// that the line spells with a foreign escape and whose decoded text holds a
// secret is rewritten; everything else is copied byte for byte.
bool SecretMasker::mask_decoded_strings(std::string_view line, std::string& out) const {
    bool changed = false;
    std::size_t copied = 0;  // line[0, copied) is in `out`
    for (std::size_t open = line.find('"'); open != std::string_view::npos;) {
        std::size_t close = open + 1;
        bool escaped = false;
        for (;;) {
            close = bytes::find_quote_or_backslash(line, close);
            if (close >= line.size() || line[close] == '"') break;
            escaped = true;
            close += 2;
        }
        close = std::min(close, line.size());  // no closing quote: the rest
        const std::string_view raw = line.substr(open + 1, close - (open + 1));
        if (escaped && has_foreign_escape(raw)) {
            const std::string text = decode_json_body(raw);
            if (may_hold_secret(text)) {
                std::string masked = redact_secrets(text, secrets_);
                if (masked != text) {
                    out.append(line.substr(copied, open - copied));
                    append_json_string(out, masked);
                    copied = std::min(close + 1, line.size());
                    changed = true;
                }
            }
        }
        if (close + 1 >= line.size()) break;
        open = line.find('"', close + 1);
    }
    if (changed) out.append(line.substr(copied));
    return changed;
}

namespace {

// Whether the backslash at `at` begins an escape: the run of backslashes
// that ends there is odd (`text` not beginning inside an escape).
bool begins_escape(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (run <= at && text[at - run] == '\\') ++run;
    return run % 2 == 1;
}

// The bytes of the escape at `at` as decode_json_body reads them: a
// surrogate pair counts as one.
std::size_t escape_size(std::string_view text, std::size_t at) {
    return decode_escape(text, at, nullptr, EscapeReading::lenient);
}

// Decodes `raw` as decode_json_body does, with `from[i]` the offset in raw
// of the escape or byte that gave decoded byte i, and one more entry for
// the end.
void decode_mapped(std::string_view raw, std::string& text, std::vector<std::size_t>& from) {
    text.clear();
    from.clear();
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t before = text.size();
        std::size_t size = 1;
        if (raw[i] == '\\')
            size = decode_escape(raw, i, &text, EscapeReading::lenient);
        else
            text += raw[i];
        from.insert(from.end(), text.size() - before, i);
        i += size;
    }
    from.push_back(raw.size());
}

}  // namespace

std::size_t SecretMasker::escape_floor(std::string_view text, std::size_t at) {
    // An escape is at most twelve bytes long.
    for (std::size_t s = at > 11 ? at - 11 : 0; s < at; ++s) {
        if (text[s] == '\\' && begins_escape(text, s) && s + escape_size(text, s) > at) return s;
    }
    return at;
}

std::vector<std::pair<std::size_t, std::size_t>> SecretMasker::foreign_spellings(
    std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (active_.empty()) return found;
    const std::size_t reach = widest_spelling_;
    std::string decoded;
    std::vector<std::size_t> from;
    std::size_t covered = 0;  // foreign escapes before this were in a window
    for (std::size_t i = 0; i < text.size();) {
        const void* hit = std::memchr(text.data() + i, '\\', text.size() - i);
        if (!hit) break;
        const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        const std::size_t size = escape_size(text, k);
        i = k + size;
        if (k < covered || !has_foreign_escape(text.substr(k, size))) continue;
        // A secret spelled with this escape lies within `reach` bytes of it
        // on either side. The window reaches twice as far ahead: a secret
        // with any foreign escape up to `reach` bytes from the window's end
        // lies wholly inside it too, and those escapes need no window of
        // their own.
        const std::size_t start = escape_floor(text, k > reach ? k - reach : 0);
        const std::size_t end = escape_floor(text, std::min(text.size(), k + size + 2 * reach));
        covered = end >= reach ? std::max(end - reach, k + 1) : k + 1;
        decode_mapped(text.substr(start, end - start), decoded, from);
        for (std::string_view s : active_) {
            for (std::size_t d = decoded.find(s); d != std::string::npos;
                 d = decoded.find(s, d + 1)) {
                // To the end of the escape that gave the last byte.
                std::size_t last = d + s.size();
                while (last < decoded.size() && from[last] == from[last - 1]) ++last;
                found.emplace_back(start + from[d], start + from[last]);
            }
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& r : found) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

namespace {

// A cursor over one line for the top-level scan.
struct Scan {
    std::string_view s;
    size_t i = 0;

    bool done() const { return i >= s.size(); }
    char peek() const { return s[i]; }
    void skip_ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // At an opening quote: the raw text up to the closing quote, and whether
    // it held an escape. False when the string does not end.
    bool string(std::string_view& raw, bool& escaped) {
        size_t start = ++i;
        escaped = false;
        while (true) {
            // Eight bytes at a time up to the next quote or backslash, also
            // between escapes; the lowest flagged byte is the one.
            i = bytes::find_quote_or_backslash(s, i);
            if (i >= s.size()) return false;
            if (s[i] == '"') {
                raw = s.substr(start, i - start);
                ++i;
                return true;
            }
            escaped = true;
            i += 2;
        }
    }

    // Skips one value of any kind. False when the line ends inside it.
    // Between strings only brackets, braces and commas matter, so the walk
    // steps from one of those (or a quote) to the next.
    bool value() {
        if (done()) return false;
        std::string_view raw;
        bool escaped;
        if (peek() == '"') return string(raw, escaped);
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (!kStructural[static_cast<unsigned char>(c)]) {
                ++i;
                continue;
            }
            if (c == '"') {
                if (!string(raw, escaped)) return false;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0) return true;
                --depth;
            } else if (depth == 0) {  // a comma
                return true;
            }
            ++i;
            if (depth == 0 && (c == '}' || c == ']')) return true;
        }
        return depth == 0;
    }

  private:
    static constexpr auto kStructural = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("\"{}[],")) t[c] = true;
        return t;
    }();
};

// Whether any of the 32 positions at p starts '"ty' or "\u" (reads 34
// bytes). Written as a plain loop into a flag per position so that the
// compiler does it in vector registers; the flags are then tested as words.
bool type_or_escape32(const char* p) {
    unsigned char flag[32];
    for (int k = 0; k < 32; ++k) {
        flag[k] =
            static_cast<unsigned char>(((p[k] == '"') & (p[k + 1] == 't') & (p[k + 2] == 'y')) |
                                       ((p[k] == '\\') & (p[k + 1] == 'u')));
    }
    using bytes::load8;
    const char* f = reinterpret_cast<const char*>(flag);
    return (load8(f) | load8(f + 8) | load8(f + 16) | load8(f + 24)) != 0;
}

// Whether `text` may hold a second "type" key: the word in quotes, or a
// "\u" escape, which could spell it. Blocks of 32 positions are passed over
// unless one starts '"ty' or "\u"; a search for the needles' first bytes would
// stop at every quote, and "ty" is in every "subtype".
bool may_hold_type_key(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    auto hit = [&](std::size_t k) {
        if (p[k] == '\\') return k + 1 < n && p[k + 1] == 'u';
        return p[k] == '"' && k + 6 <= n && std::memcmp(p + k, "\"type\"", 6) == 0;
    };
    std::size_t i = 0;
    for (; i + 34 <= n; i += 32) {
        if (!type_or_escape32(p + i)) continue;
        for (std::size_t k = i; k < i + 32; ++k) {
            if (hit(k)) return true;
        }
    }
    for (; i < n; ++i) {
        if (hit(i)) return true;
    }
    return false;
}

}  // namespace

bool may_be_stream_event(std::string_view line) {
    Scan sc{line};
    sc.skip_ws();
    if (sc.done() || sc.peek() != '{') return false;  // no object: never an event
    ++sc.i;
    bool seen_type = false;
    std::string_view type;
    bool type_is_string = false;
    for (;;) {
        sc.skip_ws();
        if (sc.done()) return false;
        if (sc.peek() == '}') break;
        if (sc.peek() != '"') return false;
        std::string_view key;
        bool escaped;
        if (!sc.string(key, escaped)) return false;
        if (escaped) return true;
        sc.skip_ws();
        if (sc.done() || sc.peek() != ':') return false;
        ++sc.i;
        sc.skip_ws();
        if (key == "type") {
            if (seen_type) return true;
            seen_type = true;
            if (!sc.done() && sc.peek() == '"') {
                if (!sc.string(type, escaped)) return false;
                if (escaped) return true;
                type_is_string = true;
                // The agent puts the type first. An event type settles it
                // whatever follows; any other type does when nothing after
                // it can be a second "type" key (a key spelt with escapes
                // needs "\u" to spell those letters).
                if (type == "assistant" || type == "result") return true;
                if (!may_hold_type_key(line.substr(sc.i))) return false;
            } else if (!sc.value()) {
                return false;
            }
        } else if (!sc.value()) {
            return false;
        }
        sc.skip_ws();
        if (sc.done()) return false;
        if (sc.peek() == ',') {
            ++sc.i;
            continue;
        }
        if (sc.peek() == '}') break;
        return false;
    }
    return type_is_string && (type == "assistant" || type == "result");
}

}  // namespace hollin
