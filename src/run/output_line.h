#pragma once
#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollin {

// Masks a run's secrets in its output lines. The result is always exactly
// that of redact_secrets with the same list; most lines hold no secret at
// all, and those are recognised in one pass over the line instead of one
// search per secret.
class SecretMasker {
  public:
    explicit SecretMasker(std::vector<std::string> secrets);

    std::string mask(std::string_view text) const;
    // Appends the masked text to `out`. False when the text was certainly
    // left as it is (no secret can occur in it), so `out` got it unchanged.
    bool mask_into(std::string_view text, std::string& out) const;
    // Masks `text` where it stands; a text that cannot hold a secret is
    // neither copied nor changed.
    void mask_in_place(std::string& text) const;
    // Masks one raw output line of the agent, JSON as its writer spells it.
    // A string of the line spelled with escapes that writer never uses (\/,
    // \u0041 for a letter) can hide a secret from the masking of the bytes
    // as they stand, though any JSON reader gets it back: such a string is
    // masked on its decoded text as well and, when that finds a secret,
    // written again in the writer's own spelling. False when `out` got the
    // line unchanged.
    bool mask_line_into(std::string_view line, std::string& out) const;
    std::string mask_line(std::string_view line) const;

    // For a piece of an over-long line, where strings cannot be told apart:
    // the byte ranges of `text` that spell a secret with at least one foreign
    // escape, read as if all of `text` stood in one string. Only ranges
    // wholly inside `text` are found; sorted, overlaps merged. `text` must
    // not begin inside an escape.
    std::vector<std::pair<std::size_t, std::size_t>> foreign_spellings(std::string_view text) const;
    // The most bytes a secret can take when spelled with escapes.
    std::size_t widest_spelling() const { return widest_spelling_; }
    // `at`, moved back to the start of the escape of `text` that spans it,
    // if any (`text` not beginning inside an escape).
    static std::size_t escape_floor(std::string_view text, std::size_t at);

    const std::vector<std::string>& secrets() const { return secrets_; }

  private:
    bool may_hold_secret(std::string_view text) const;
    bool mask_decoded_strings(std::string_view line, std::string& out) const;

    std::vector<std::string> secrets_;
    std::vector<std::string_view> active_;  // the entries masking applies to
    std::bitset<65536> starts_;             // their first two bytes
    std::bitset<65536> grams_;              // their first step_ pairs of bytes
    size_t step_ = 1;                       // the shortest entry's length less one
    bool always_slow_ = false;
    std::size_t widest_spelling_ = 0;
};

// False only when the stream-json line certainly yields neither steps nor a
// result: it is no JSON object, or its top-level "type" is not "assistant" or
// "result". A cheap scan that never builds the value; anything unusual (an
// escape in a key or in the type, a repeated "type") answers true and leaves
// the decision to the parser.
bool may_be_stream_event(std::string_view line);

}  // namespace hollin
