#include "run/stream.h"

#include <forward_list>

#include "platform/byte_scan.h"
#include "platform/json_text.h"
#include "platform/text.h"

namespace hollin {

namespace {

// The agent writes tens of thousands of lines per run and every one passes
// through here, so the line is read by a small single-pass JSON reader that
// checks the whole grammar but keeps only the members used below, instead of
// building a document of every field the agent sends.

// Input keys tried in this order for the detail shown after a tool's name.
constexpr std::string_view kDetailKeys[] = {"command", "file_path",   "pattern", "url",
                                            "query",   "description", "prompt"};
constexpr std::size_t kDetailCount = std::size(kDetailKeys);

// Deeper nesting is refused rather than followed, so a hostile line cannot
// exhaust the stack.
constexpr int kMaxDepth = 128;

// A member's text when it is a string: a view into the line, or into the
// reader's storage when it held escapes.
class Text {
  public:
    void set(std::string_view v) {
        view_ = v;
        present_ = true;
    }
    void reset() { present_ = false; }
    explicit operator bool() const { return present_; }
    std::string_view operator*() const { return view_; }

  private:
    std::string_view view_;
    bool present_ = false;
};

// One item of an assistant message's content, as far as it matters.
struct Item {
    Text type;
    Text text;
    Text name;
    Text detail[kDetailCount];
};

// The members of the line's object that matter; a key given twice counts
// with its last value, as in a parsed document. The views live as long as
// the line and the reader that read it.
struct Line {
    Text type;
    std::vector<Item> items;
    Text result;
    bool is_error = false;
};

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool parse_line(Line& line) {
        skip_ws();
        if (!peek('{')) {
            // Not an object: the empty event, but only a valid value counts.
            return skip_value() && at_end();
        }
        return object([&](std::string_view key) { return top_member(key, line); }) && at_end();
    }

  private:
    bool at_end() {
        skip_ws();
        return i_ == s_.size();
    }

    void skip_ws() {
        // The agent writes no white space between tokens: one test for that.
        if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ') return;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++i_;
        }
    }

    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

    // A whole object; on_member is called with each key, positioned at its
    // value, and must consume the value.
    template <typename F>
    bool object(F&& on_member) {
        if (++depth_ > kMaxDepth) return false;
        ++i_;  // '{'
        skip_ws();
        if (peek('}')) {
            ++i_;
            --depth_;
            return true;
        }
        while (true) {
            skip_ws();
            std::string_view key;
            // One buffer for all keys: a key is only compared before its
            // value is read, so a nested key may overwrite it.
            if (!peek('"') || !read_string(key, &key_buf_)) return false;
            skip_ws();
            if (!peek(':')) return false;
            ++i_;
            skip_ws();
            if (!on_member(key)) return false;
            skip_ws();
            if (peek(',')) {
                ++i_;
                continue;
            }
            if (!peek('}')) return false;
            ++i_;
            --depth_;
            return true;
        }
    }

    template <typename F>
    bool array(F&& on_item) {
        if (++depth_ > kMaxDepth) return false;
        ++i_;  // '['
        skip_ws();
        if (peek(']')) {
            ++i_;
            --depth_;
            return true;
        }
        while (true) {
            skip_ws();
            if (!on_item()) return false;
            skip_ws();
            if (peek(',')) {
                ++i_;
                continue;
            }
            if (!peek(']')) return false;
            ++i_;
            --depth_;
            return true;
        }
    }

    // A string value into `out` when it is one; any other valid value
    // leaves `out` empty. False on a syntax error.
    bool string_or_none(Text& out) {
        if (!peek('"')) {
            out.reset();
            return skip_value();
        }
        std::string_view view;
        if (!read_string(view, &scratch_)) return false;
        if (decoded_) {
            // Kept for the rest of the parse; list nodes never move.
            view = kept_.emplace_front(std::move(scratch_));
            scratch_.clear();
        }
        out.set(view);
        return true;
    }

    bool top_member(std::string_view key, Line& line) {
        if (key == "type") return string_or_none(line.type);
        if (key == "result") return string_or_none(line.result);
        if (key == "is_error") {
            line.is_error = false;
            if (s_.compare(i_, 4, "true") == 0) line.is_error = true;
            return skip_value();
        }
        if (key == "message") {
            line.items.clear();
            if (!peek('{')) return skip_value();
            return object([&](std::string_view k) {
                if (k != "content") return skip_value();
                line.items.clear();
                if (!peek('[')) return skip_value();
                return array([&] { return content_item(line.items); });
            });
        }
        return skip_value();
    }

    bool content_item(std::vector<Item>& items) {
        if (!peek('{')) {
            items.emplace_back();  // not an object: no step
            return skip_value();
        }
        Item item;
        bool ok = object([&](std::string_view k) {
            if (k == "type") return string_or_none(item.type);
            if (k == "text") return string_or_none(item.text);
            if (k == "name") return string_or_none(item.name);
            if (k == "input") {
                for (auto& d : item.detail) d.reset();
                if (!peek('{')) return skip_value();
                return object([&](std::string_view ik) {
                    for (std::size_t n = 0; n < kDetailCount; ++n) {
                        if (ik == kDetailKeys[n]) return string_or_none(item.detail[n]);
                    }
                    return skip_value();
                });
            }
            return skip_value();
        });
        items.push_back(std::move(item));
        return ok;
    }

    bool skip_value() {
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{':
                return object([&](std::string_view) { return skip_value(); });
            case '[':
                return array([&] { return skip_value(); });
            case '"': {
                std::string_view ignored;
                return read_string(ignored, nullptr);
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool literal(std::string_view word) {
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }

    bool digits() {
        std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number() {
        if (peek('-')) ++i_;
        if (peek('0')) {
            ++i_;
        } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
            digits();
        } else {
            return false;
        }
        if (peek('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++i_;
            if (peek('+') || peek('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    // At the opening quote. Without escapes the text is a view into the
    // line; with them it is decoded into buf (when given; else only checked)
    // and decoded_ tells so.
    //
    // Most strings of a line are short and plain: they are read here eight
    // bytes at a time, the first quote, backslash or control character
    // found being the lowest flagged byte of a word; anything else is read
    // again from the start by the full reader.
    bool read_string(std::string_view& out, std::string* buf) {
        const std::size_t start = i_ + 1;  // after the quote
        decoded_ = false;
        for (std::size_t k = start; k + 8 <= s_.size(); k += 8) {
            const std::uint64_t x = bytes::load8(s_.data() + k);
            const std::uint64_t m = bytes::string_stops8(x);
            if (m == 0) continue;
            // Whether the first stop is the closing quote, from the word
            // itself: a quote is always flagged as one, and nothing below
            // the first stop is.
            if ((m & (~m + 1) & bytes::match8(x, '"')) == 0) break;
            k += bytes::first_flagged(m);
            out = s_.substr(start, k - start);
            i_ = k + 1;
            return true;
        }
        return read_any_string(out, buf);
    }

    // The whole string grammar: escapes, control characters, the line
    // ending inside the string.
    bool read_any_string(std::string_view& out, std::string* buf) {
        ++i_;  // '"'
        const std::size_t start = i_;
        bool decoding = false;
        while (true) {
            // Plain bytes up to the next quote, backslash or control
            // character, eight at a time, also between escapes: the lowest
            // flagged byte of a word is that character.
            const std::size_t run = i_;
            i_ = bytes::find_string_stop(s_, i_);
            if (i_ >= s_.size()) return false;
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20) return false;
            if (!decoding && c == '"') {
                out = s_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (buf) {
                if (decoding)
                    buf->append(s_.substr(run, i_ - run));
                else
                    buf->assign(s_.substr(start, i_ - start));
            }
            decoding = true;
            if (c == '"') {
                ++i_;
                if (buf) out = *buf;
                decoded_ = true;
                return true;
            }
            if (!escape(buf)) return false;
        }
    }

    // At a backslash: one escape, its text appended to buf when given.
    bool escape(std::string* buf) {
        const std::size_t n = decode_escape(s_, i_, buf, EscapeReading::strict);
        i_ += n;
        return n != 0;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    bool decoded_ = false;                 // the last string read held escapes
    std::string key_buf_;                  // the last key with escapes
    std::string scratch_;                  // a value being decoded
    std::forward_list<std::string> kept_;  // decoded values the views point to
};

void add_item_step(const Item& item, const std::string& t, const TextMask* mask,
                   std::vector<Step>& steps) {
    if (!item.type) return;
    if (*item.type == "tool_use") {
        std::string text(item.name ? *item.name : "?");
        text += '\t';
        for (const auto& detail : item.detail) {
            if (detail) {
                text += mask ? clip_text((*mask)(*detail), kToolDetailChars)
                             : clip_text(*detail, kToolDetailChars);
                break;
            }
        }
        steps.push_back(Step{t, "tool", std::move(text)});
    } else if (*item.type == "text") {
        std::string_view trimmed = item.text ? trim_white_space(*item.text) : std::string_view();
        if (!trimmed.empty()) steps.push_back(Step{t, "say", std::string(trimmed)});
    }
}

}  // namespace

StreamEvent parse_stream_line(std::string_view line, const TextMask* mask) {
    // Text that is not UTF-8 is not JSON.
    if (!is_valid_utf8(line)) return {};
    return parse_valid_stream_line(line, mask);
}

StreamEvent parse_valid_stream_line(std::string_view line, const TextMask* mask) {
    StreamEvent event;
    Line parsed;
    Reader reader(line);  // holds the decoded strings `parsed` points to
    if (!reader.parse_line(parsed) || !parsed.type) return event;
    if (*parsed.type == "assistant") {
        const std::string t = clock_hms();
        for (const Item& item : parsed.items) add_item_step(item, t, mask, event.steps);
    } else if (*parsed.type == "result") {
        event.result = StreamResult{
            std::string(trim_white_space(parsed.result ? *parsed.result : std::string_view())),
            parsed.is_error};
    }
    return event;
}

}  // namespace hollin
