#include "run/stream.h"
#include "agent_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"
#include "run/output_line.h"

using namespace hollin;

namespace {

std::vector<std::string> fixture_lines(const std::string& name) {
    return hollin::testing::agent_fixture_lines({name.c_str()});
}

struct Collected {
    std::vector<Step> steps;
    std::optional<StreamResult> result;
    int result_events = 0;
};

Collected run_fixture(const std::string& name) {
    Collected c;
    for (const auto& line : fixture_lines(name)) {
        StreamEvent e = parse_stream_line(line);
        EXPECT_TRUE(e.steps.empty() || !e.result) << "a line gives steps or a result, not both";
        for (auto& s : e.steps) c.steps.push_back(s);
        if (e.result) {
            c.result = e.result;
            ++c.result_events;
        }
    }
    return c;
}

std::vector<std::pair<std::string, std::string>> kinds_and_texts(const std::vector<Step>& steps) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : steps) out.emplace_back(s.kind, s.text);
    return out;
}

using KT = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(StreamFixtures, Success) {
    Collected c = run_fixture("stream-success.jsonl");
    EXPECT_EQ(kinds_and_texts(c.steps), (KT{{"say", "Let me look."},
                                            {"tool", "Bash\tls -la"},
                                            {"tool", "Write\t/home/dev/ws/notes.md"},
                                            {"say", "Done. Wrote notes.md."}}));
    ASSERT_TRUE(c.result);
    EXPECT_EQ(*c.result, (StreamResult{"Done. Wrote notes.md.", false}));
    EXPECT_EQ(c.result_events, 1);
    for (const auto& s : c.steps) {
        EXPECT_TRUE(std::regex_match(s.t, std::regex(R"(\d\d:\d\d:\d\d)"))) << s.t;
    }
}

TEST(StreamFixtures, HookBlocked) {
    Collected c = run_fixture("stream-hook-blocked.jsonl");
    EXPECT_EQ(kinds_and_texts(c.steps),
              (KT{{"tool", "Write\t/home/dev/ws/.env"},
                  {"say", "I could not write .env; the hook refused it."}}));
    ASSERT_TRUE(c.result);
    EXPECT_FALSE(c.result->is_error);
    EXPECT_EQ(c.result->text, "I could not write .env; the hook refused it.");
}

TEST(StreamFixtures, AuthRetryHasNoStepsAndNoResult) {
    Collected c = run_fixture("stream-auth-retry-partial.jsonl");
    EXPECT_TRUE(c.steps.empty());
    EXPECT_FALSE(c.result);
}

TEST(StreamFixtures, DiscussionReplyIsAResultObject) {
    auto lines = fixture_lines("discussion-reply.json");
    ASSERT_FALSE(lines.empty());
    std::string whole;
    for (auto& l : lines) whole += l + "\n";
    StreamEvent e = parse_stream_line(whole);
    ASSERT_TRUE(e.result);
    EXPECT_FALSE(e.result->text.empty());
}

TEST(StreamLine, EmptyEvents) {
    for (const char* line :
         {"", "   ", "warning: something",
          R"({"type":"Assistant","message":{"content":[{"type":"text","text":"x"}]}})",
          R"({"type":"system","subtype":"init"})", R"({"type":"assistant","message":{}})",
          R"({"type":"assistant","message":{"content":"text"}})",
          R"({"type":"assistant","message":"x"})", R"({"type":1})", R"([{"type":"result"}])",
          R"({"type":"result"} trailing)", "\xEF\xBB\xBF{\"type\":\"result\"}"}) {
        StreamEvent e = parse_stream_line(line);
        EXPECT_TRUE(e.steps.empty()) << line;
        EXPECT_FALSE(e.result) << line;
    }
}

TEST(StreamLine, ItemsInOrderWithOneTimeStamp) {
    StreamEvent e = parse_stream_line(
        R"({"type":"assistant","message":{"content":[)"
        R"({"type":"text","text":"first"},)"
        R"({"type":"tool_use","name":"Bash","input":{"description":"desc","command":"make test"}},)"
        R"({"type":"thinking","thinking":"hmm"},{"type":"tool_result","content":"x"},)"
        R"({"type":5},"plain",)"
        R"({"type":"text","text":"\n\n  second\nline  \n"}]}} )");
    ASSERT_EQ(e.steps.size(), 3u);
    EXPECT_EQ(e.steps[0].kind, "say");
    EXPECT_EQ(e.steps[0].text, "first");
    EXPECT_EQ(e.steps[1].text, "Bash\tmake test");
    EXPECT_EQ(e.steps[2].text, "second\nline");
    EXPECT_EQ(e.steps[0].t, e.steps[1].t);
    EXPECT_EQ(e.steps[1].t, e.steps[2].t);
    EXPECT_FALSE(e.result);
}

TEST(StreamLine, ToolDetails) {
    auto tool_text = [](const std::string& item) {
        StreamEvent e =
            parse_stream_line(R"({"type":"assistant","message":{"content":[)" + item + "]}}");
        EXPECT_EQ(e.steps.size(), 1u) << item;
        return e.steps.empty() ? std::string() : e.steps[0].text;
    };
    EXPECT_EQ(
        tool_text(R"({"type":"tool_use","name":"Grep","input":{"file_path":3,"pattern":"TODO"}})"),
        "Grep\tTODO");
    EXPECT_EQ(tool_text(R"({"type":"tool_use","name":"X","input":{"other":"v"}})"), "X\t");
    EXPECT_EQ(tool_text(R"({"type":"tool_use","input":{"url":"https://a"}})"), "?\thttps://a");
    EXPECT_EQ(tool_text(R"({"type":"tool_use","name":7,"input":"cmd"})"), "?\t");
    EXPECT_EQ(tool_text(R"({"type":"tool_use","name":" Web Fetch "})"), " Web Fetch \t");
    EXPECT_EQ(tool_text(R"({"type":"tool_use","name":"Task","input":{"prompt":"a\n\n b\t c"}})"),
              "Task\ta b c");
    const std::string long_cmd(300, 'x');
    EXPECT_EQ(
        tool_text(R"({"type":"tool_use","name":"Bash","input":{"command":")" + long_cmd + R"("}})"),
        "Bash\t" + std::string(220, 'x') + "…");
}

TEST(StreamLine, WhiteSpaceOnlyTextGivesNoStep) {
    StreamEvent e = parse_stream_line(
        R"({"type":"assistant","message":{"content":[{"type":"text","text":" \n\u3000 "},{"type":"text"}]}})");
    EXPECT_TRUE(e.steps.empty());
    EXPECT_FALSE(e.result);
}

TEST(StreamLine, ResultLines) {
    struct Case {
        const char* line;
        StreamResult want;
    };
    const Case cases[] = {
        {R"({"result":"  all good \n","type":"result","is_error":false})", {"all good", false}},
        {R"({"type":"result","is_error":true,"result":"boom"})", {"boom", true}},
        {R"({"type":"result","result":"x"})", {"x", false}},
        {R"({"type":"result","result":"x","is_error":"true"})", {"x", false}},
        {R"({"type":"result","is_error":true})", {"", true}},
        {R"({"type":"result","result":42})", {"", false}},
        // Lone halves of a surrogate pair read as U+FFFD; the line is kept.
        {R"({"type":"result","result":"cut \ud83d"})", {"cut \xEF\xBF\xBD", false}},
        {R"({"type":"result","result":"\udc00\ud800\ud83d\ude00\ud800\n"})",
         {"\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD", false}},
        {R"({"type":"result","result":"\ud800\u0041","session_id":"\uDFFF"})",
         {"\xEF\xBF\xBD"
          "A",
          false}},
    };
    for (const Case& c : cases) {
        StreamEvent e = parse_stream_line(c.line);
        ASSERT_TRUE(e.result) << c.line;
        EXPECT_EQ(*e.result, c.want) << c.line;
        EXPECT_TRUE(e.steps.empty());
    }
}

// A string is read in place when it holds no escape and decoded into
// storage of the reader when it does; both must read alike, also when
// several decoded strings (short and long) are alive at once and when a key
// given twice switches between the two forms.
TEST(StreamLine, EscapedAndPlainStringsReadAlike) {
    const std::string long_text(40, 'w');
    struct Case {
        std::string items;  // the content array's items
        KT want;
    };
    const Case cases[] = {
        {R"({"type":"text","text":"abc"},{"type":"text","text":"a\u0062c"})",
         {{"say", "abc"}, {"say", "abc"}}},
        {R"({"type":"text","text":"x\u0031"},{"type":"text","text":"y\u0032"},)"
         R"({"type":"text","text":")" +
             long_text + R"(\n1"},{"type":"text","text":")" + long_text + R"(\t2"})",
         {{"say", "x1"}, {"say", "y2"}, {"say", long_text + "\n1"}, {"say", long_text + "\t2"}}},
        {R"({"type":"tool_\u0075se","n\u0061me":"B\u0061sh","input":{"comm\u0061nd":"l\u0073"}})",
         {{"tool", "Bash\tls"}}},
        {R"({"type":"tool_use","name":"R\u0065ad","input":{"file_path":"\/a\/b"}},)"
         R"({"type":"tool_use","name":"Read","input":{"file_path":"/a/b"}})",
         {{"tool", "Read\t/a/b"}, {"tool", "Read\t/a/b"}}},
        // A key given twice: the last value counts, escaped or not.
        {R"({"type":"text","text":"pl\u0061in first","text":"plain last"})",
         {{"say", "plain last"}}},
        {R"({"type":"text","text":"plain first","text":"esc\u0061ped last"})",
         {{"say", "escaped last"}}},
        {R"({"type":"text","t\u0065xt":"escaped key","text":"plain key"})", {{"say", "plain key"}}},
        {R"({"type":"text","text":"plain key","t\u0065xt":"escaped key"})",
         {{"say", "escaped key"}}},
        // A long escaped value, then many short ones that reuse the buffers.
        {R"({"type":"tool_use","name":"T","input":{"command":")" + long_text +
             R"(\u00e9","description":"d\u0031","url":"u\u0032"}})",
         {{"tool", "T\t" + long_text + "\u00e9"}}},
    };
    for (const Case& c : cases) {
        const std::string line =
            R"({"typ\u0065":"assistant","message":{"content":[)" + c.items + "]}}";
        StreamEvent e = parse_stream_line(line);
        EXPECT_EQ(kinds_and_texts(e.steps), c.want) << line;
        EXPECT_FALSE(e.result);
    }
    StreamEvent r = parse_stream_line(R"({"type":"r\u0065sult","result":"  d\u006fne  "})");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->text, "done");
}

namespace {

// A plain reading of the same rules over a parsed document, to check the
// streaming reader against on many lines.
StreamEvent reference_parse(std::string_view line) {
    using nlohmann::json;
    StreamEvent event;
    if (line.substr(0, 3) == "\xEF\xBB\xBF") return event;
    std::string storage;
    line = replace_lone_surrogates(line, storage);
    json v = json::parse(line.begin(), line.end(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) return event;
    auto member = [](const json& o, const char* k) -> const json* {
        if (!o.is_object()) return nullptr;
        auto it = o.find(k);
        return it == o.end() ? nullptr : &*it;
    };
    const json* type = member(v, "type");
    if (!type || !type->is_string()) return event;
    if (*type == "assistant") {
        const json* msg = member(v, "message");
        const json* content = msg ? member(*msg, "content") : nullptr;
        if (!content || !content->is_array()) return event;
        for (const json& item : *content) {
            const json* it = member(item, "type");
            if (!it || !it->is_string()) continue;
            if (*it == "tool_use") {
                const json* name = member(item, "name");
                std::string text = name && name->is_string() ? name->get<std::string>() : "?";
                text += '\t';
                const json* input = member(item, "input");
                for (const char* k :
                     {"command", "file_path", "pattern", "url", "query", "description", "prompt"}) {
                    const json* d = input ? member(*input, k) : nullptr;
                    if (d && d->is_string()) {
                        text += clip_text(d->get<std::string>(), 220);
                        break;
                    }
                }
                event.steps.push_back({"", "tool", text});
            } else if (*it == "text") {
                const json* t = member(item, "text");
                std::string s = t && t->is_string() ? t->get<std::string>() : "";
                std::string trimmed(trim_white_space(s));
                if (!trimmed.empty()) event.steps.push_back({"", "say", trimmed});
            }
        }
    } else if (*type == "result") {
        const json* r = member(v, "result");
        const json* e = member(v, "is_error");
        std::string s = r && r->is_string() ? r->get<std::string>() : "";
        event.result =
            StreamResult{std::string(trim_white_space(s)), e && e->is_boolean() && e->get<bool>()};
    }
    return event;
}

void expect_same(std::string_view line) {
    StreamEvent got = parse_stream_line(line);
    StreamEvent want = reference_parse(line);
    ASSERT_EQ(got.steps.size(), want.steps.size()) << line;
    for (std::size_t i = 0; i < got.steps.size(); ++i) {
        EXPECT_EQ(got.steps[i].kind, want.steps[i].kind) << line;
        EXPECT_EQ(got.steps[i].text, want.steps[i].text) << line;
    }
    EXPECT_EQ(got.result, want.result) << line;
}

}  // namespace

TEST(StreamLine, AgreesWithADocumentReadingOnCutAndDamagedLines) {
    std::vector<std::string> lines;
    for (const char* f :
         {"stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl"}) {
        for (auto& l : fixture_lines(f)) lines.push_back(l);
    }
    const std::vector<std::string> extra = {
        R"({"type":"assistant","type":"result","result":"last type wins"})",
        R"({"type":"result","result":"a","result":"b","is_error":true,"is_error":false})",
        R"({"message":{"content":[{"type":"text","text":"x"}]},"message":{"content":[]},"type":"assistant"})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"}],"content":[{"type":"text","text":"b"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"T","input":{"command":"a","command":7,"url":"u"}}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"\u4e2d\ud83d\ude00\n\t\"q\" \/ \\ \b\f\r"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"\ud800"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"\udc00x"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"\x"}]}})",
        R"({"type":"result","result":"ok","n":[1,-0,0.5,1e3,-2.5E-3,true,false,null,{},[]]})",
        R"({"type":"result","result":"ok","n":01})",
        R"({"type":"result","result":"ok","n":1.})",
        R"({"type":"result","result":"ok","n":.5})",
        R"({"type":"result","result":"ok",})",
        R"({"type":"result","result":"ok"}   )",
        "\t\r\n {\"type\":\"result\",\"result\":\"ws\"} \r\n",
        "{\"type\":\"result\",\"result\":\"tab\tinside\"}",
        "{\"type\":\"result\",\"result\":\"bad \xC3 utf8\"}",
        "{\"type\":\"result\",\"result\":\"overlong \xC0\xAF\"}",
        "{\"type\":\"result\",\"result\":\"surrogate \xED\xA0\x80\"}",
        "{\"type\":\"result\",\"result\":\"é中😀\"}",
        "\xEF\xBB\xBF{\"type\":\"result\",\"result\":\"bom\"}",
        R"(["type","result"])",
        R"("result")",
        R"(null)",
    };
    lines.insert(lines.end(), extra.begin(), extra.end());
    for (const std::string& line : lines) {
        expect_same(line);
        for (std::size_t cut = 0; cut < line.size(); ++cut) expect_same(line.substr(0, cut));
        for (std::size_t pos = 0; pos < line.size(); pos += 7) {
            for (char c : {'"', '\\', '{', '}', '[', ']', ',', ':', 'x', ' ', '\x01', '\xff'}) {
                std::string damaged = line;
                damaged[pos] = c;
                expect_same(damaged);
            }
        }
    }
}

TEST(StreamLine, DeepNestingIsRefusedNotFollowed) {
    std::string deep = R"({"type":"result","result":"r","x":)";
    for (int i = 0; i < 100000; ++i) deep += '[';
    EXPECT_FALSE(parse_stream_line(deep).result);
    std::string fine = R"({"type":"result","result":"r","x":)";
    for (int i = 0; i < 100; ++i) fine += '[';
    for (int i = 0; i < 100; ++i) fine += ']';
    fine += '}';
    EXPECT_TRUE(parse_stream_line(fine).result);
}

// A tool's detail is cut to its length after masking: a key that begins
// before the cut and ends after it is not shown in part.
TEST(StreamLine, DetailIsMaskedBeforeItIsCut) {
    const std::string key = "AKIA-0123456789-abcdefghijklmnopqrstuvwxyz";
    const std::string command = std::string(200, 'x') + " " + key + " tail";
    const std::string line =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":")" +
        command + R"("}}]}})";
    SecretMasker masker({key});
    const TextMask mask = [&](std::string_view t) { return masker.mask(t); };
    StreamEvent masked = parse_stream_line(line, &mask);
    ASSERT_EQ(masked.steps.size(), 1u);
    const std::string& text = masked.steps[0].text;
    EXPECT_EQ(text, "Bash\t" + std::string(200, 'x') + " *** tail");
    for (std::size_t n = 4; n <= key.size(); ++n)
        EXPECT_EQ(text.find(key.substr(0, n)), std::string::npos) << n;
    // Unmasked, the cut leaves part of the key.
    StreamEvent plain = parse_stream_line(line);
    ASSERT_EQ(plain.steps.size(), 1u);
    EXPECT_NE(plain.steps[0].text.find(key.substr(0, 18)), std::string::npos);
}
