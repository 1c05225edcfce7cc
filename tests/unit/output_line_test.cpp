#include "run/output_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "acct/account_env.h"
#include "agent_fixture.h"
#include "output_line_reference.h"
#include "run/stream.h"

namespace hollin {
namespace {

std::vector<std::string> fixture_lines() {
    return hollin::testing::agent_fixture_lines(
        {"stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl",
         "discussion-reply.json"});
}

bool yields_nothing(std::string_view line) {
    StreamEvent ev = parse_stream_line(line);
    return ev.steps.empty() && !ev.result;
}

// The scan may only rule out lines the parser would pass over; it is checked
// against the parser on real lines, their every prefix, and lines with bytes
// changed at random.
TEST(StreamEventScan, NeverRulesOutALineThatYieldsSomething) {
    std::vector<std::string> lines = fixture_lines();
    for (
        const char* extra :
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})",
         R"(  {"type" : "result" , "result":"x"}  )", R"({"type":"result"})",
         R"({"message":{"content":[{"type":"text","text":"hi"}]},"type":"assistant"})",
         R"({"typ\u0065":"assistant","message":{"content":[{"type":"text","text":"x"}]}})",
         R"({"type":"\u0061ssistant","message":{"content":[{"type":"text","text":"x"}]}})",
         R"({"type":"system","type":"result","result":"dup"})",
         R"({"a":[1,{"b":"}"}],"type":"result","result":"nested"})",
         R"({"a":-1.5e3,"b":true,"c":null,"type":"result","result":"scalars"})",
         R"({"a":"\"","type":"result","result":"escaped quote before"})", R"(["type","result"])",
         R"("result")", "", "plain text", "{", "{}", R"({"type":1})",
         R"({"type":"assistant"} trailing)",
         // A first type that is no event, then a second "type" key: plain,
         // spelt with escapes, or after nested "type" keys.
         R"({"type":"system","t\u0079pe":"result","result":"escaped second key"})",
         R"({"type":"user","message":{"content":[{"type":"tool_result"}]},"type":"result"})",
         R"({"type":"user","a":"\u00e9","type":"assistant","message":{"content":[{"type":"text","text":"x"}]}})"}) {
        lines.push_back(extra);
    }
    std::mt19937 rng(42);
    std::vector<std::string> all = lines;
    for (const std::string& l : lines) {
        for (size_t n = 0; n < l.size(); n += 1 + l.size() / 64) all.push_back(l.substr(0, n));
        for (int k = 0; k < 40 && !l.empty(); ++k) {
            std::string m = l;
            m[rng() % m.size()] = "\"{}[],:\\ ax1"[rng() % 12];
            all.push_back(m);
        }
    }
    size_t ruled_out = 0;
    for (const std::string& l : all) {
        if (!may_be_stream_event(l)) {
            ++ruled_out;
            EXPECT_TRUE(yields_nothing(l)) << l;
        }
    }
    EXPECT_GT(ruled_out, all.size() / 3) << "the scan should spare the parser most lines";
}

// A line whose first type is no event needs a second "type" key to matter;
// the search for one goes by blocks of bytes, so the key (plain or spelt with
// an escape) is put at every offset across several blocks, behind padding
// that holds the near misses "subtype" and "ty".
TEST(StreamEventScan, FindsASecondTypeKeyAtEveryOffset) {
    const std::string keys[] = {R"("type")", R"("t\u0079pe")", R"("\u0074ype")"};
    for (const std::string& key : keys) {
        for (std::size_t pad = 0; pad < 100; ++pad) {
            std::string filler;
            while (filler.size() < pad) filler += "subtype ty \\\\ ";
            filler.resize(pad);
            // Never a lone backslash at the end: it would escape the quote.
            std::size_t run = 0;
            while (run < filler.size() && filler[filler.size() - 1 - run] == '\\') ++run;
            if (run % 2 == 1) filler.back() = 'x';
            const std::string line = R"({"type":"system","pad":")" + filler + R"(",)" + key +
                                     R"(:"result","result":"r"})";
            ASSERT_FALSE(yields_nothing(line)) << line;
            EXPECT_TRUE(may_be_stream_event(line)) << line;
            // Without the second key the line is ruled out.
            const std::string plain =
                R"({"type":"system","pad":")" + filler + R"(","kind":"result","result":"r"})";
            EXPECT_FALSE(may_be_stream_event(plain)) << plain;
        }
    }
}

// The block searches must give the plain scan's verdict on every line:
// real ones, every prefix, and lines damaged with the bytes the scan reacts
// to (quotes, backslashes, escapes, brackets, "type" keys) at random places.
TEST(StreamEventScan, SameVerdictAsThePlainScan) {
    std::vector<std::string> lines = fixture_lines();
    lines.push_back(R"({"type":"system","a":"x\"","b":{"type":"c"},"t\u0079pe":"result"})");
    lines.push_back(R"({"type":"user","k\nx":1,"message":{"type":"m"}})");
    const std::string pieces[] = {"\"",
                                  "\\",
                                  "\\u",
                                  "\\\"",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  ",",
                                  ":",
                                  " ",
                                  "\"type\"",
                                  "\"type\":\"result\"",
                                  ",\"type\":\"assistant\"",
                                  "\"ty",
                                  "x",
                                  "\n"};
    std::mt19937 rng(11);
    std::vector<std::string> all;
    for (const std::string& l : lines) {
        all.push_back(l);
        for (size_t n = 0; n < l.size(); ++n) all.push_back(l.substr(0, n));
        for (int k = 0; k < 300; ++k) {
            std::string m = l;
            for (int changes = 1 + static_cast<int>(rng() % 3); changes > 0; --changes) {
                const size_t at = rng() % (m.size() + 1);
                const std::string& piece = pieces[rng() % std::size(pieces)];
                if (rng() % 2 == 0 && at < m.size())
                    m.replace(at, 1, piece);
                else
                    m.insert(at, piece);
            }
            all.push_back(m);
        }
    }
    for (const std::string& l : all) {
        ASSERT_EQ(may_be_stream_event(l), reference::may_be_stream_event(l)) << l;
    }
}

TEST(StreamEventScan, RulesOutTheLinesThatDoNotMatter) {
    for (const std::string& l : fixture_lines()) {
        bool event = l.find("\"type\":\"assistant\"") != std::string::npos ||
                     l.find("\"type\":\"result\"") != std::string::npos;
        if (!event)
            EXPECT_FALSE(may_be_stream_event(l)) << l.substr(0, 80);
        else
            EXPECT_TRUE(may_be_stream_event(l)) << l.substr(0, 80);
    }
}

TEST(SecretMasker, SameResultAsRedactSecrets) {
    std::vector<std::vector<std::string>> lists = {
        {},
        {"sk-live-0123456789", "abcd"},
        {"longer-secret-abcd", "abcd", "xy"},
        {"a***b", "secret", "ab"},  // "***" left by one secret completes another
        {"密码密码", "密码", "****"},
        {"q\\\"uote", "q\"uote"},
        {"ghp_0123456789abcdefghij", "token-xyz-12", "pass-word"},  // lengths 24, 12, 9
    };
    std::vector<std::string> texts = {
        "",
        "nothing here",
        "token sk-live-0123456789 and abcd and abcdabcd",
        "a secret b: asecretb, a***b",
        "longer-secret-abcd abc abcd xy",
        "密码密码密码 ****",
        R"({"text":"q\"uote"})",
    };
    for (const auto& l : fixture_lines()) texts.push_back(l);
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string t;
        for (int k = 0; k < 30; ++k) t += "abcd*-xy密 s"[rng() % 11];
        texts.push_back(t);
    }
    // Each secret at every offset of a longer line, whole and cut short by one
    // byte, so a skipping scan cannot step over an occurrence.
    for (std::string secret : {"ghp_0123456789abcdefghij", "token-xyz-12", "pass-word"}) {
        for (size_t at = 0; at < 40; ++at) {
            std::string filler(at, '.');
            texts.push_back(filler + secret);
            texts.push_back(filler + secret + " tail of the line");
            texts.push_back(filler + secret.substr(0, secret.size() - 1) + " tail");
        }
    }
    for (const auto& list : lists) {
        SecretMasker masker(list);
        for (const std::string& t : texts) {
            EXPECT_EQ(masker.mask(t), redact_secrets(t, list)) << t;
            std::string in_place = t;
            masker.mask_in_place(in_place);
            EXPECT_EQ(in_place, redact_secrets(t, list)) << t;
        }
    }
}

// The agent's writer escapes only the quote, the backslash and control
// characters; any other escape in a line may spell a secret that a JSON
// reader gets back. Each line below must lose the secret in its raw form and
// in its decoded form alike, and stay JSON.
TEST(SecretMasker, EveryJsonSpellingOfASecretIsMasked) {
    const std::string key = "sk-live/Ab0123456789";
    const std::string umlaut = "pässwört-9876";
    const std::string emoji = "tok-\xF0\x9F\x94\x91-4242";  // U+1F511
    SecretMasker masker({key, umlaut, emoji});
    struct Case {
        const char* what;
        std::string line;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"a letter as \\u", R"({"type":"user","text":"key \u0073k-live/Ab0123456789 end"})", key},
        {"upper-case hex", R"({"text":"key \u0073\u006B-live/Ab0123456789"})", key},
        {"slash as \\/", R"({"text":"key sk-live\/Ab0123456789"})", key},
        {"every character as \\u",
         R"({"text":"\u0073\u006b\u002d\u006c\u0069\u0076\u0065\u002f\u0041\u0062\u0030\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038\u0039"})",
         key},
        {"non-ASCII as \\u", R"({"text":"p\u00e4ssw\u00f6rt-9876"})", umlaut},
        {"surrogate pair", R"({"text":"tok-\ud83d\udd11-4242"})", emoji},
        {"in a key", R"({"sk-live\/Ab0123456789":1})", key},
        {"beside own escapes", R"({"text":"a\n\"b\" \/ sk-live\/Ab0123456789\t\\"})", key},
        {"not a JSON line", R"(echo "sk-live\/Ab0123456789" and more)", key},
        {"string never closed", R"({"text":"sk-live\/Ab0123456789)", key},
    };
    for (const Case& c : cases) {
        const std::string out = masker.mask_line(c.line);
        EXPECT_EQ(out.find(c.secret), std::string::npos) << c.what << ": " << out;
        auto decoded = nlohmann::json::parse(out, nullptr, false);
        auto original = nlohmann::json::parse(c.line, nullptr, false);
        EXPECT_EQ(decoded.is_discarded(), original.is_discarded()) << c.what << ": " << out;
        if (!decoded.is_discarded()) {
            const std::string text = decoded.dump(-1, ' ', false);
            EXPECT_EQ(text.find(c.secret), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("***"), std::string::npos) << c.what << ": " << text;
        }
    }
    // Only the string that held the secret is written again; the rest of
    // the line keeps its bytes, its own foreign escapes included.
    EXPECT_EQ(masker.mask_line(R"({"a":"x\/y","b":"sk-live\/Ab0123456789 \u00e4","n":1.50})"),
              R"({"a":"x\/y","b":"*** ä","n":1.50})");
    EXPECT_EQ(masker.mask_line(R"({"a":"x\/y\u00e4"})"), R"({"a":"x\/y\u00e4"})");
}

// Lines without foreign escapes take the plain path: the same bytes as the
// masking of the line as it stands.
TEST(SecretMasker, LinesInTheWritersOwnSpellingAreMaskedAsTheyStand) {
    const std::vector<std::string> secrets = {"ghp_0123456789abcdefghij", "q\\\"uote-1234",
                                              "q\"uote-1234"};
    SecretMasker masker(secrets);
    std::vector<std::string> lines = fixture_lines();
    lines.push_back(R"({"text":"q\"uote-1234 \u001f\u0000 \n\t\"\\ ghp_0123456789abcdefghij"})");
    for (const std::string& l : lines) {
        EXPECT_EQ(masker.mask_line(l), redact_secrets(l, secrets)) << l.substr(0, 80);
    }
    // A control character spelled the long way although it has a short
    // escape is not the writer's own: "\u000a" decodes like "\n".
    SecretMasker lines_key({"abcd\nefgh-1234"});
    EXPECT_EQ(lines_key.mask_line(R"({"t":"abcd\u000aefgh-1234"})"), R"({"t":"***"})");
}

// Lines of random pieces: the secret whole, spelled with escapes of every
// kind, cut in two, among quotes, backslashes and broken escapes. Whatever
// the line, its masked form holds the secret neither as bytes nor, when it
// is JSON, decoded; and a JSON line stays JSON.
TEST(SecretMasker, RandomSpellingsNeverLeakAndJsonStaysJson) {
    const std::string secret = "tok/ä-0123456789";
    SecretMasker masker({secret});
    const std::vector<std::string> pieces = {"tok/ä-0123456789",
                                             R"(tok\/\u00e4-0123456789)",
                                             R"(\u0074ok/ä-01234\u00356789)",
                                             R"(tok\/\u00E4-0123456789)",
                                             "tok/ä-01234",
                                             "56789",
                                             R"(\")",
                                             R"(\\)",
                                             R"(\u00)",
                                             R"(\ud800)",
                                             R"(\udc00)",
                                             R"(\n)",
                                             "\"",
                                             ",",
                                             ":",
                                             "{",
                                             "}",
                                             "x",
                                             R"(\/)",
                                             R"(\u0041)"};
    std::mt19937 rng(11);
    int json_lines = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string body;
        for (int k = rng() % 8; k >= 0; --k) body += pieces[rng() % pieces.size()];
        const std::string line = rng() % 2 ? R"({"k":")" + body + R"(","n":[1,"a\/b"]})" : body;
        const std::string out = masker.mask_line(line);
        ASSERT_EQ(out.find(secret), std::string::npos) << line << "\n" << out;
        auto in_value = nlohmann::json::parse(line, nullptr, false);
        if (in_value.is_discarded()) continue;
        ++json_lines;
        auto out_value = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(out_value.is_discarded()) << line << "\n" << out;
        EXPECT_EQ(out_value.dump(-1, ' ', false).find(secret), std::string::npos) << line << "\n"
                                                                                  << out;
    }
    EXPECT_GT(json_lines, 1000);
}

}  // namespace
}  // namespace hollin
