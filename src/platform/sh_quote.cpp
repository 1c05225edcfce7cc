/*
 * Quotes text as one sh word: inner single quotes close, escape and reopen the quoting.
 */
#include "platform/sh_quote.h"

namespace hollin {

std::string sh_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace hollin
