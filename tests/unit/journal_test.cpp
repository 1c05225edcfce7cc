#include "run/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/json_record.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

using hollin::testing::get_file;
using hollin::testing::put_file;
using hollin::testing::TempRoot;

void set_tz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

hollin::Run sample_run(std::uint64_t id) {
    hollin::Run r;
    r.id = id;
    r.task_id = "t-0a1b2c3d";
    r.task = "巡检 \"issues\"";
    r.start = "2026-12-14T09:00:05+08:00";
    r.end = "2026-12-14T09:03:00+08:00";
    r.status = "ok";
    r.summary = "done\nline2";
    r.log = "/ws/.vantry/logs/20261214-090005-t-0a1b2c3d.jsonl";
    return r;
}

std::string good_line(std::uint64_t id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"task_id":"t-1","task":"a","start":"s","end":null,"status":"ok","summary":"","log":"l"})";
}

}  // namespace

TEST(RunJson, WritesCompactKeysInOrderWithNullEnd) {
    hollin::Run r = sample_run(1765674005123);
    EXPECT_EQ(run_to_json(r),
              R"({"id":1765674005123,"task_id":"t-0a1b2c3d","task":"巡检 \"issues\"",)"
              R"("start":"2026-12-14T09:00:05+08:00","end":"2026-12-14T09:03:00+08:00",)"
              R"("status":"ok","summary":"done\nline2",)"
              R"("log":"/ws/.vantry/logs/20261214-090005-t-0a1b2c3d.jsonl"})");
    r.end.reset();
    r.status = "running";
    EXPECT_NE(run_to_json(r).find(R"("end":null,"status":"running")"), std::string::npos);
}

TEST(RunJson, RoundTripsThroughTheReader) {
    hollin::Run r = sample_run(18446744073709551615ull);
    auto back = parse_run_line(run_to_json(r));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
}

TEST(RunJson, LineReaderAcceptsAndRefuses) {
    struct Case {
        std::string line;
        bool loads;
    };
    const std::string rest =
        R"("task":"a","start":"s","end":"e","status":"ok","summary":"x","log":"l")";
    const Case cases[] = {
        {R"({"id":1,"task_id":"t-1",)" + rest + "}", true},
        {R"({"id":1,)" + rest + "}", true},  // no task_id: empty
        {R"({"id":1,"task":"a","start":"s","status":"ok","summary":"x","log":"l"})", true},
        {R"({"id":1,"steps":[{"t":"1"}],"other":{"x":[1,2]},)" + rest + "}", true},
        {R"({"id":1,)" + rest + "}  \r\n\t", true},
        {R"({"id":18446744073709551615,)" + rest + "}", true},
        {R"(  {"id":1,)" + rest + "}", true},
        {R"({"id":1,"end":null,"task":"a","start":"s","status":"ok","summary":"x","log":"l"})",
         true},
        {R"([1,"t-1","a","s",null,"ok","x","l"])", true},
        {R"([1,"t-1","a","s","e","ok","x","l"])", true},
        {R"({"id":1,"task":"a","start":"s","summary":"x","log":"l"})", false},  // no status
        {R"({"id":"1",)" + rest + "}", false},
        {R"({"id":1.0,)" + rest + "}", false},
        {R"({"id":1e3,)" + rest + "}", false},
        {R"({"id":-1,)" + rest + "}", false},
        {R"({"id":-0,)" + rest + "}", false},
        {R"({"id":18446744073709551616,)" + rest + "}", false},
        {R"({"id":1,"id":2,)" + rest + "}", false},
        {R"({"id":1,"task":"b",)" + rest + "}", false},
        {R"({"id":1,"task_id":null,)" + rest + "}", false},
        {R"({"id":1,"end":5,"task":"a","start":"s","status":"ok","summary":"x","log":"l"})", false},
        {R"({"ID":1,)" + rest + "}", false},
        {R"({"id":1,)" + rest + "} {}", false},
        {R"({"id":1,)" + rest + "}x", false},
        {"\xEF\xBB\xBF"
         R"({"id":1,)" +
             rest + "}",
         false},
        {R"([1,"t-1","a","s",null,"ok","x"])", false},
        {R"([1,"t-1","a","s",null,"ok","x","l",1])", false},
        {"", false},
        {"   ", false},
        {"not json", false},
        {"42", false},
    };
    for (const Case& c : cases) {
        auto run = parse_run_line(c.line);
        EXPECT_EQ(run.ok(), c.loads) << c.line;
    }
}

TEST(RunJson, OptionalFieldsReadAsDefaults) {
    auto run =
        parse_run_line(R"({"id":7,"task":"a","start":"s","status":"ok","summary":"","log":"l"})");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->task_id, "");
    EXPECT_FALSE(run->end.has_value());
    EXPECT_TRUE(run->steps.empty());
}

TEST(StepJson, WritesAndReads) {
    Step s{"09:00:05", "tool", "Bash\tls -la \"x\""};
    EXPECT_EQ(step_to_json(s), R"({"t":"09:00:05","kind":"tool","text":"Bash\tls -la \"x\""})");
    auto back = parse_step_line(step_to_json(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_TRUE(parse_step_line(R"(["1","say","x"])"));
    EXPECT_TRUE(parse_step_line(R"({"t":"1","kind":"say","text":"x","more":1})"));
    EXPECT_FALSE(parse_step_line(R"(["1","say"])"));
    EXPECT_FALSE(parse_step_line(R"({"t":"1","kind":"say"})"));
    EXPECT_FALSE(parse_step_line(R"({"t":"1","kind":"say","text":"x","t":"2"})"));
    EXPECT_FALSE(parse_step_line(R"({"t":1,"kind":"say","text":"x"})"));
}

// Step lines are written without building a document; what they hold must
// be byte for byte what the document writer gives, for every byte below 0x80
// and for text that is not UTF-8.
TEST(StepJson, SameBytesAsTheDocumentWriter) {
    std::vector<std::string> texts = {"", "plain", "中文 and 😀", "a\"b\\c/d", "\x7f"};
    for (int c = 0; c < 0x80; ++c)
        texts.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
    texts.push_back(std::string("nul\0in", 6));
    texts.push_back("\xff\xfe broken");
    texts.push_back("cut \xe4\xb8");
    for (const std::string& text : texts) {
        Step s{"09:00:05", "say", text};
        hollin::Json doc = hollin::Json::object();
        doc["t"] = s.t;
        doc["kind"] = s.kind;
        doc["text"] = s.text;
        EXPECT_EQ(step_to_json(s), hollin::dump_compact(doc)) << text;
    }
}

TEST(Journal, AppendsOneLinePerRunAndLoadsThemBack) {
    TempRoot root;
    hollin::Run a = sample_run(1);
    hollin::Run b = sample_run(2);
    b.end.reset();
    append_run(root.path(), a);
    append_run(root.path(), b);
    EXPECT_EQ(get_file(journal_path(root.path())), run_to_json(a) + "\n" + run_to_json(b) + "\n");
    auto runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], a);
    EXPECT_EQ(runs[1], b);
}

TEST(Journal, AppendAfterATornLineStartsAFreshLine) {
    TempRoot root;
    put_file(journal_path(root.path()), good_line(1) + "\n" + R"({"id":2,"task":"tor)");
    append_run(root.path(), sample_run(3));
    auto runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, 1u);
    EXPECT_EQ(runs[1].id, 3u);
}

TEST(Journal, AppendWithoutVantryFolderIsSilent) {
    TempRoot root;
    fs::remove_all(root.path() / ".vantry");
    append_run(root.path(), sample_run(1));
    EXPECT_FALSE(fs::exists(journal_path(root.path())));
}

TEST(Journal, KeepsTheLastThousandRunsThatLoad) {
    TempRoot root;
    std::string text;
    for (int i = 1; i <= 1005; ++i) {
        text += good_line(i) + "\n";
        if (i == 3 || i == 500 || i == 1004) text += "{broken\n";
    }
    put_file(journal_path(root.path()), text);
    auto runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 1000u);
    EXPECT_EQ(runs.front().id, 6u);
    EXPECT_EQ(runs.back().id, 1005u);
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].id, runs[i - 1].id + 1);
}

TEST(Journal, LineEndsBomAndUnreadableFiles) {
    TempRoot root;
    const fs::path j = journal_path(root.path());
    put_file(j, good_line(1) + "\r\n" + good_line(2) + "\r\n" + good_line(3));
    EXPECT_EQ(load_runs(root.path()).size(), 3u);
    put_file(j, "\xEF\xBB\xBF" + good_line(1) + "\n" + good_line(2) + "\n\n  \n");
    auto runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, 2u);
    put_file(j, "");
    EXPECT_TRUE(load_runs(root.path()).empty());
    put_file(j, "\xFF");
    EXPECT_TRUE(load_runs(root.path()).empty());
    // A torn character costs its own line only, also for runs appended later.
    put_file(j, good_line(1) + "\n" + "{\"task\":\"\xE4\xBB\"}\n" + good_line(2) + "\n");
    append_run(root.path(), sample_run(3));
    runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, 1u);
    EXPECT_EQ(runs[2].id, 3u);
    fs::remove(j);
    EXPECT_TRUE(load_runs(root.path()).empty());
}

// The journal is read from its end; the result must be what reading it whole
// and keeping the last 1000 runs gives, whatever lines straddle the blocks.
TEST(Journal, ReadFromTheEndMatchesAWholeRead) {
    TempRoot root;
    std::string text;
    for (int i = 1; i <= 3000; ++i) {
        hollin::Run r = sample_run(i);
        r.summary = std::string(static_cast<size_t>(i * 37 % 400), 'x');
        if (i == 2500) r.summary = std::string(200000, 'y');  // longer than any block
        text += run_to_json(r) + (i % 3 ? "\n" : "\r\n");
        if (i % 97 == 0) text += "{broken\n\n";
    }
    text.pop_back();  // the last line without its line feed still counts
    put_file(journal_path(root.path()), text);

    std::vector<hollin::Run> expected;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto run = parse_run_line(line)) expected.push_back(*run);
    }
    expected.erase(expected.begin(), expected.end() - 1000);
    std::vector<hollin::Run> runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 1000u);
    EXPECT_EQ(runs.front().id, expected.front().id);
    EXPECT_EQ(runs.back().id, 3000u);
    EXPECT_TRUE(runs == expected);
}

// A last line without a line feed used to be searched and moved again for
// every block read before it: a 64 MiB one took most of a minute.
TEST(Journal, ALongLastLineWithoutLineFeedLoadsInLinearTime) {
    TempRoot root;
    std::string text = good_line(1) + "\n" + good_line(2) + "\n";
    text += std::string(64 << 20, 'x');
    put_file(journal_path(root.path()), text);
    text.clear();
    std::vector<hollin::Run> runs;
    EXPECT_TRUE(hollin::testing::finishes_within([&] { runs = load_runs(root.path()); },
                                                 std::chrono::seconds(8)));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].id, 2u);
    // A run whose line spans many blocks is read too, its summary cut.
    hollin::Run big = sample_run(3);
    big.summary = std::string(8 << 20, 'y');
    put_file(journal_path(root.path()), good_line(1) + "\n" + run_to_json(big));
    runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].summary, std::string(kMaxSummaryBytes - 3, 'y') + "…");
}

TEST(Journal, TrimKeepsTheNewestAndTheCurrentRun) {
    auto ids = [](std::size_t n) {
        std::vector<hollin::Run> runs;
        for (std::size_t i = 1; i <= n; ++i) runs.push_back(sample_run(i));
        return runs;
    };
    struct Case {
        std::size_t size;
        std::optional<std::uint64_t> current;
        std::size_t kept;
        std::uint64_t first;
        std::uint64_t second;
    } cases[] = {
        {999, std::nullopt, 999, 1, 2},    // short lists stay whole
        {1000, 5, 1000, 1, 2},             // exactly full
        {1005, std::nullopt, 1000, 6, 7},  // the oldest go
        {1005, 1005, 1000, 6, 7},          // the current run is among the newest
        {1005, 3, 1001, 3, 6},             // an old current run stays, at the front
    };
    for (const Case& c : cases) {
        std::vector<hollin::Run> runs = ids(c.size);
        trim_runs(runs, c.current);
        ASSERT_EQ(runs.size(), c.kept) << c.size;
        EXPECT_EQ(runs[0].id, c.first) << c.size;
        EXPECT_EQ(runs[1].id, c.second) << c.size;
        EXPECT_EQ(runs.back().id, c.size) << c.size;
    }
}

TEST(Journal, HostileLinesAreSkippedAndTheRestRead) {
    TempRoot root;
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const std::string near = std::string(127, '[') + std::string(127, ']');
    const std::string lines[] = {
        R"({"id":1,"task":"a","start":"s","end":null,"status":"ok","summary":"","log":"","x":)" +
            deep + "}",
        R"({"id":2,"task":"a","start":"s","end":null,"status":"ok","summary":"","log":"","x":)" +
            deep + R"(,"more":1})",
        R"({"id":3,"task":"\ud83d","start":"s","end":null,"status":"ok","summary":"","log":""})",
        R"({"id":4,"task":"a","start":"s","end":null,"status":"ok","summary":"","log":"","x":)" +
            near + "}",
    };
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    put_file(journal_path(root.path()), text);
    auto runs = load_runs(root.path());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, 3u);
    EXPECT_EQ(runs[0].task, "\xEF\xBF\xBD");
    EXPECT_EQ(runs[1].id, 4u);
}

TEST(Journal, AppendFollowsNoLink) {
    TempRoot root;
    hollin::testing::TempDir outside;
    put_file(outside / "victim", "keep me");
    fs::create_symlink(outside / "victim", journal_path(root.path()));
    append_run(root.path(), sample_run(1));
    EXPECT_EQ(get_file(outside / "victim"), "keep me");
    fs::remove(journal_path(root.path()));
    ASSERT_EQ(::mkfifo(journal_path(root.path()).c_str(), 0600), 0);
    EXPECT_TRUE(hollin::testing::finishes_within([&] { append_run(root.path(), sample_run(1)); },
                                                 std::chrono::seconds(5)));
    EXPECT_TRUE(hollin::testing::finishes_within(
        [&] { load_runs(root.path()); }, std::chrono::seconds(5), {journal_path(root.path())}));
}

TEST(LogSteps, JournalLogIsReadOnlyInsideTheLogFolder) {
    TempRoot root;
    hollin::testing::TempDir outside;
    const std::string step = "#vantry {\"t\":\"1\",\"kind\":\"say\",\"text\":\"x\"}\n";
    const fs::path logs = root.path() / ".vantry/logs";
    put_file(logs / "own.jsonl", step);
    put_file(outside / "secret.jsonl", step);
    fs::create_symlink(outside / "secret.jsonl", logs / "link.jsonl");
    ::mkfifo((logs / "fifo.jsonl").c_str(), 0600);
    fs::create_symlink("/dev/zero", logs / "zero.jsonl");
    struct Case {
        fs::path log;
        std::size_t steps;
    };
    const Case cases[] = {
        {logs / "own.jsonl", 1},
        {root.path() / ".vantry/logs/../logs/own.jsonl", 1},
        {outside / "secret.jsonl", 0},
        {logs / "../../.." / outside.path().filename() / "secret.jsonl", 0},
        {logs / "link.jsonl", 0},
        {logs / "fifo.jsonl", 0},
        {logs / "zero.jsonl", 0},
        {"/dev/zero", 0},
        {"own.jsonl", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::size_t got = 99;
        EXPECT_TRUE(hollin::testing::finishes_within(
            [&] { got = read_run_log_steps(root.path(), c.log).size(); }, std::chrono::seconds(5),
            {logs / "fifo.jsonl"}))
            << c.log;
        EXPECT_EQ(got, c.steps) << c.log;
    }
}

TEST(LogSteps, OnlyMarkedLinesInOrder) {
    TempRoot root;
    fs::path log = root.path() / ".vantry/logs" / "run.jsonl";
    put_file(log,
             "#vantry {\"t\":\"09:00:00\",\"kind\":\"say\",\"text\":\"开始\"}\n"
             "{\"type\":\"assistant\",\"message\":{}}\n"
             "#vantry {\"t\":\"09:00:01\",\"kind\":\"tool\",\"text\":\"Bash\\tls\"}\r\n"
             "#vantry{\"t\":\"1\",\"kind\":\"say\",\"text\":\"no space\"}\n"
             " #vantry {\"t\":\"1\",\"kind\":\"say\",\"text\":\"indented\"}\n"
             "#VANTRY {\"t\":\"1\",\"kind\":\"say\",\"text\":\"case\"}\n"
             "#vantry {\"t\":\"1\",\"kind\":\n"
             "#vantry [\"09:00:02\",\"done\",\"好了\"]");
    auto steps = hollin::testing::held_steps(read_run_log_steps(root.path(), log));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], (Step{"09:00:00", "say", "开始"}));
    EXPECT_EQ(steps[1], (Step{"09:00:01", "tool", "Bash\tls"}));
    EXPECT_EQ(steps[2], (Step{"09:00:02", "done", "好了"}));
    EXPECT_TRUE(
        read_run_log_steps(root.path(), root.path() / ".vantry/logs" / "missing.jsonl").empty());
}

namespace {

Step numbered(std::size_t i) {
    return Step{"09:00:00", i % 2 ? "tool" : "say", "step " + std::to_string(i)};
}

}  // namespace

// A run holds its first kHeadSteps steps and its newest kTailSteps, and counts
// every step it was given.
TEST(StepList, HoldsTheFirstAndTheNewest) {
    struct Case {
        std::size_t added;
        std::size_t head, tail;
    };
    for (Case c : {Case{0, 0, 0}, Case{5, 5, 0}, Case{kHeadSteps, kHeadSteps, 0},
                   Case{kHeadSteps + 1, kHeadSteps, 1},
                   Case{kHeadSteps + kTailSteps, kHeadSteps, kTailSteps},
                   Case{kHeadSteps + kTailSteps + 1, kHeadSteps, kTailSteps},
                   Case{100000, kHeadSteps, kTailSteps}}) {
        StepList steps;
        for (std::size_t i = 0; i < c.added; ++i) steps.push_back(numbered(i));
        EXPECT_EQ(steps.size(), c.added);
        ASSERT_EQ(steps.head().size(), c.head) << c.added;
        ASSERT_EQ(steps.tail().size(), c.tail) << c.added;
        EXPECT_EQ(steps.left_out(), c.added - c.head - c.tail);
        EXPECT_EQ(steps.tail_start(), c.added - c.tail);
        if (c.head) {
            EXPECT_EQ(steps.head().back(), numbered(c.head - 1));
        }
        if (c.tail) {
            EXPECT_EQ(steps.tail().front(), numbered(c.added - c.tail));
            EXPECT_EQ(steps.tail().back(), numbered(c.added - 1));
        }
    }
}

// Long steps are held by bytes as well: the newest always, whatever its size.
TEST(StepList, BoundsTheTextOfEachStepAndTheBytesHeld) {
    StepList steps;
    const std::string long_text(2 * kMaxSummaryBytes, 'x');
    const std::size_t total = kHeadSteps + kTailSteps;
    for (std::size_t i = 0; i < total; ++i)
        steps.push_back(Step{"t", "say", std::to_string(i) + long_text});
    std::size_t bytes = 0;
    for (const Step& s : hollin::testing::held_steps(steps)) {
        EXPECT_LE(s.text.size(), kMaxSummaryBytes);
        bytes += s.text.size();
    }
    EXPECT_LE(bytes, kHeadBytes + kTailBytes);
    // Steps of the cut size fill the bytes of the tail before its count.
    EXPECT_LT(steps.tail().size(), kTailSteps);
    EXPECT_EQ(steps.size(), total);
    const std::string& last = steps.tail().back().text;
    EXPECT_TRUE(last.starts_with(std::to_string(total - 1) + "x")) << last.substr(0, 16);
    EXPECT_TRUE(last.ends_with("…"));
}

// A log is read as a run holds its steps, whatever the pieces it arrives in.
TEST(LogSteps, ReadInPiecesHoldsWhatTheRunHeld) {
    const std::size_t total = kHeadSteps + kTailSteps + 1234;
    std::string log;
    StepList want;
    for (std::size_t i = 0; i < total; ++i) {
        if (i % 3 == 0) log += "{\"type\":\"assistant\",\"n\":" + std::to_string(i) + "}\n";
        append_step_line(log, numbered(i));
        want.push_back(numbered(i));
    }
    log.pop_back();  // the last line without its line feed still counts
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, log.size()}) {
        LogStepReader reader;
        for (std::size_t at = 0; at < log.size(); at += piece) {
            reader.feed(std::string_view(log).substr(at, piece));
        }
        StepList got = reader.finish();
        EXPECT_TRUE(got == want) << "pieces of " << piece;
        EXPECT_EQ(got.size(), total);
        EXPECT_EQ(got.left_out(), 1234u);
    }
}

// A log of any size is read in bounded memory: a few hundred megabytes of
// steps leave only the steps held.
TEST(LogSteps, ALongLogIsReadInBoundedMemory) {
    TempRoot root;
    const fs::path log = root.path() / ".vantry/logs" / "long.jsonl";
    fs::create_directories(log.parent_path());
    {
        std::ofstream out(log, std::ios::binary);
        std::string chunk;
        const std::string agent_line =
            "{\"type\":\"assistant\",\"text\":\"" + std::string(400, 'a') + "\"}\n";
        for (std::size_t i = 0; i < 600000; ++i) {
            chunk += agent_line;
            append_step_line(chunk, numbered(i));
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
    }
    ASSERT_GT(fs::file_size(log), 256u << 20);
    const long before = hollin::testing::reset_peak_rss_kib();
    if (before < 0) GTEST_SKIP() << "no peak memory figure";
    StepList steps = read_run_log_steps(root.path(), log);
    const long grown = hollin::testing::peak_rss_kib() - before;
    EXPECT_EQ(steps.size(), 600000u);
    EXPECT_EQ(steps.tail().back(), numbered(599999));
    EXPECT_EQ(steps.head().back(), numbered(kHeadSteps - 1));
    EXPECT_LT(grown, 64 * 1024) << "KiB";
}

// The holes of a sparse log are passed over, not read: steps on both sides of
// a terabyte of nothing are listed at once.
TEST(LogSteps, ASparseLogIsReadAroundItsHoles) {
    TempRoot root;
    const fs::path log = root.path() / ".vantry/logs" / "sparse.jsonl";
    std::string before, after = "\n";
    append_step_line(before, numbered(0));
    append_step_line(after, numbered(1));
    put_file(log, before);
    ASSERT_EQ(::truncate(log.c_str(), off_t{1} << 40), 0);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << after;
    }
    StepList steps;
    EXPECT_TRUE(hollin::testing::finishes_within(
        [&] { steps = read_run_log_steps(root.path(), log); }, std::chrono::seconds(10)));
    EXPECT_EQ(hollin::testing::held_steps(steps), (std::vector<Step>{numbered(0), numbered(1)}));
}

TEST(ClipText, CollapsesAndCuts) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    };
    const std::string cn61 = [] {
        std::string s;
        for (int i = 0; i < 61; ++i) s += "字";
        return s;
    }();
    const std::string cn60 = cn61.substr(0, 60 * 3);
    const Case cases[] = {
        {"  hello \t\n world  ", 220, "hello world"},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde…"},
        {"ab cd", 3, "ab …"},
        {"ab   cd", 2, "ab…"},
        {cn61, 60, cn60 + "…"},
        {cn60, 60, cn60},
        {" \t\r\n\u3000\u00a0\u2028", 60, ""},
        {"a\u3000b\u0085c\u200ad", 60, "a b c d"},
        {"", 0, ""},
        {"x", 0, "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_text(c.text, c.n), c.want) << c.text;
}

// Text no longer in bytes than the limit takes a path without decoding; at
// the limit in bytes and in characters both paths must agree.
TEST(ClipText, AtTheLimitInBytesAndInCharacters) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::string x219(219, 'x'), x220(220, 'x');
    std::string e220, e221;
    for (int i = 0; i < 220; ++i) e220 += "é";
    e221 = e220 + "é";
    const Case cases[] = {
        {x220, x220},
        {x220 + "y", x220 + "…"},
        {" " + x219, x219},
        {x219 + " ", x219},
        {x219 + "\t", x219},
        {"a  " + std::string(217, 'b'), "a " + std::string(217, 'b')},
        {"a  " + std::string(218, 'b'), "a " + std::string(218, 'b')},
        {"a  " + std::string(219, 'b'), "a " + std::string(218, 'b') + "…"},
        {"a\n\r\v\f" + std::string(216, 'b'), "a " + std::string(216, 'b')},
        {"a\x1c\x1f" + std::string(218, 'b'), "a\x1c\x1f" + std::string(217, 'b') + "…"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {e220, e220},
        {e221, e220 + "…"},
        {"é" + std::string(219, 'x'), "é" + std::string(219, 'x')},
        {"\u0085" + x219, x219},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {std::string(219, 'x') + "\xff", std::string(219, 'x') + "\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_text(c.text, 220), c.want) << c.text;
    }
}

TEST(TrimWhiteSpace, UnicodeSpacesAtBothEnds) {
    EXPECT_EQ(trim_white_space("\u3000\n\t x y \u00a0\u2029"), "x y");
    EXPECT_EQ(trim_white_space(" \n "), "");
    EXPECT_EQ(trim_white_space("中文"), "中文");
}

TEST(Rfc3339, LocalOffsetAndFraction) {
    using namespace std::chrono;
    set_tz("Asia/Shanghai");
    TimePoint t = sys_days{2026y / 12 / 14} + 1h + 2min + 3s;  // 09:02:03 in Shanghai
    EXPECT_EQ(format_rfc3339(t), "2026-12-14T09:02:03+08:00");
    EXPECT_EQ(format_rfc3339(t + 120ms), "2026-12-14T09:02:03.120+08:00");
    EXPECT_EQ(format_rfc3339(t + 5us), "2026-12-14T09:02:03.000005+08:00");
    EXPECT_EQ(format_rfc3339(t + 7ns), "2026-12-14T09:02:03.000000007+08:00");
    set_tz("UTC");
    EXPECT_EQ(format_rfc3339(t), "2026-12-14T01:02:03+00:00");
    set_tz("America/New_York");
    EXPECT_EQ(format_rfc3339(t), "2026-12-13T20:02:03-05:00");
    set_tz("Asia/Kolkata");
    EXPECT_EQ(format_rfc3339(t), "2026-12-14T06:32:03+05:30");
    for (TimePoint p : {t, t + 120ms, t + 5us, t + 7ns}) {
        auto back = parse_rfc3339(format_rfc3339(p));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
    }
}

TEST(Rfc3339, Reader) {
    using namespace std::chrono;
    TimePoint t = sys_days{2026y / 12 / 14} + 1h + 2min + 3s;
    EXPECT_EQ(parse_rfc3339("2026-12-14T09:02:03+08:00"), t);
    EXPECT_EQ(parse_rfc3339("2026-12-14T01:02:03Z"), t);
    EXPECT_EQ(parse_rfc3339("2026-12-13T20:02:03-05:00"), t);
    EXPECT_EQ(parse_rfc3339("2026-12-14T01:02:03.5+00:00"), t + 500ms);
    for (const char* bad :
         {"", "2026-12-14", "2026-12-14T01:02:03", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
          "2026-12-14T24:00:00Z", "2026-12-14T01:02:03+8:00", "2026-12-14T01:02:03.+00:00",
          "2026-12-14T01:02:03Zx", "garbage"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(Rfc3339, TimesOutsideTheClockRangeAreRefusedNotWrapped) {
    using namespace std::chrono;
    // The clock counts nanoseconds in 64 bits: about 1677-09-21 to 2262-04-11.
    for (const char* outside :
         {"2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2262-04-11T23:47:17Z",
          "2262-04-11T23:59:00+00:00", "1677-09-21T00:12:43Z", "1000-01-01T00:00:00Z",
          "0000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(outside)) << outside;
    }
    auto late = parse_rfc3339("2262-04-11T23:47:15Z");
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, TimePoint{sys_days{2262y / 4 / 11} + 23h + 47min + 15s});
    auto early = parse_rfc3339("1677-09-21T00:12:45Z");
    ASSERT_TRUE(early);
    EXPECT_LT(*early, TimePoint{});
}

TEST(ClockHms, LooksLikeAClock) {
    EXPECT_TRUE(std::regex_match(clock_hms(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)")));
}

TEST(ClockHms, FormatsLocalTime) {
    set_tz("UTC");
    EXPECT_EQ(format_hms(0), "00:00:00");
    EXPECT_EQ(format_hms(3661), "01:01:01");
    EXPECT_EQ(format_hms(86399), "23:59:59");
    EXPECT_EQ(format_hms(-1), "23:59:59");
    set_tz("Asia/Shanghai");
    EXPECT_EQ(format_hms(0), "08:00:00");
    set_tz("UTC");
}

// The clock keeps the text of one second; each new second, also one that
// goes back or is the very first asked for, is formatted afresh.
TEST(ClockHms, KeepsTheTextOfOneSecondOnly) {
    set_tz("UTC");
    HmsClock clock;
    const std::time_t seconds[] = {-1, -1, 0, 59, 60, 60, 59, 86399, 86400, -1};
    for (std::time_t t : seconds) EXPECT_EQ(clock.at(t), format_hms(t)) << t;
    // Asked again for the same second it gives the text it kept, even after
    // the zone changed; the next second is formatted in the new zone.
    EXPECT_EQ(clock.at(1000), "00:16:40");
    set_tz("Asia/Shanghai");
    EXPECT_EQ(clock.at(1000), "00:16:40");
    EXPECT_EQ(clock.at(1001), "08:16:41");
    set_tz("UTC");
}
