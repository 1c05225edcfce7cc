#include "run/run_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "acct/account_env.h"
#include "agent_fixture.h"
#include "test_util.h"

namespace hollin {
namespace {

using hollin::testing::get_file;
using hollin::testing::TempDir;

std::vector<std::string> fixture_lines() {
    return hollin::testing::agent_fixture_lines();
}

// Secrets that make masking order matter: one a prefix of another, one whose
// occurrences overlap themselves, one of several-byte characters, one that
// holds a character JSON escapes (so its escaped form is a secret of its own).
std::vector<std::string> tricky_secrets() {
    std::vector<std::string> s = {"tok-abcdef-long", "tok-abc",      "abab-abab",
                                  "密钥密钥九",      "pa\"ss\\word", "pa\\\"ss\\\\word"};
    std::stable_sort(s.begin(), s.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    return s;
}

// An assistant line whose text and tool call carry `payload`, as the agent
// writes it (JSON-escaped).
std::string assistant_line(const std::string& payload, int n) {
    std::string escaped;
    for (char c : payload) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":"step )" +
           std::to_string(n) + " " + escaped +
           R"("},{"type":"tool_use","name":"Bash","input":{"command":"echo )" + escaped +
           R"("}}]}})";
}

struct Fixture {
    TempDir dir{"hollin-run-output"};
    std::filesystem::path log = dir / "run.jsonl";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    App app;

    Fixture() {
        AppState state;
        Run run;
        run.id = 7;
        state.runs.push_back(run);
        app = App::create(std::move(state));
    }
    ~Fixture() { ::close(fd); }
    std::vector<Step> live_steps() const {
        auto state = app.lock();
        return testing::held_steps(state->runs.back().steps);
    }
    // Every step the live run was given, held or not.
    std::uint64_t step_count() const { return app.lock()->runs.back().steps.size(); }
};

// What the log and the live run must hold after `lines`, worked out line by
// line the plain way: each line masked and logged with its line feed, then a
// step line for every step its masked form gives, the step's text masked
// again.
struct Expected {
    std::string log;
    std::vector<Step> steps;
};

Expected line_by_line(const std::vector<std::string>& lines,
                      const std::vector<std::string>& secrets) {
    Expected e;
    for (const std::string& line : lines) {
        std::string masked = redact_secrets(line, secrets);
        e.log += masked + "\n";
        for (Step step : parse_stream_line(masked).steps) {
            step.text = redact_secrets(step.text, secrets);
            e.log += std::string(kStepMarker) + step_to_json(step) + "\n";
            e.steps.push_back(step);
        }
    }
    return e;
}

// The clock part of a step is the one thing that may differ between two
// passes over the same lines.
std::vector<Step> without_time(std::vector<Step> steps) {
    for (Step& s : steps) s.t.clear();
    return steps;
}

std::string without_time(std::string log) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = log.find(R"({"t":")", from)) != std::string::npos;) {
        out.append(log, from, at - from);
        out += R"({"t":")";
        from = log.find('"', at + 6);
    }
    out.append(log, from);
    return out;
}

// Far more lines than one write takes, every secret in text, tool calls and
// plain lines: the log and the live run come out as the plain line-by-line
// handling gives them.
TEST(RunOutput, SameLogAndStepsAsLineByLine) {
    const std::vector<std::string> secrets = tricky_secrets();
    std::vector<std::string> lines;
    const std::vector<std::string> fixture = fixture_lines();
    const std::vector<std::string> payloads = {"tok-abcdef-long and tok-abc and tok-abcdef-lon",
                                               "ababab-abab-abab-abab",
                                               "密钥密钥九密钥密钥九",
                                               "pa\"ss\\word",
                                               "nothing secret",
                                               "tok-ab" + std::string(3000, 'x') + "tok-abc"};
    for (int i = 0; i < 600; ++i) {
        lines.push_back(fixture[i % fixture.size()]);
        lines.push_back(assistant_line(payloads[i % payloads.size()], i));
        if (i % 5 == 0) lines.push_back("plain text with " + payloads[i % payloads.size()]);
    }
    // Steps of the run itself between the lines, and hand-offs at random
    // places, as the run's loop makes them before it waits: the order of
    // everything given holds across every batch boundary.
    std::mt19937 rng(17);
    std::vector<bool> own_step_after(lines.size()), hand_off_after(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        own_step_after[i] = rng() % 97 == 0;
        hand_off_after[i] = rng() % 7 == 0;
    }
    Expected want;
    for (size_t i = 0; i < lines.size(); ++i) {
        Expected one = line_by_line({lines[i]}, secrets);
        want.log += one.log;
        want.steps.insert(want.steps.end(), one.steps.begin(), one.steps.end());
        if (own_step_after[i]) {
            Step own{"10:00:00", "say", "own step " + std::to_string(i) + " tok-abc"};
            own.text = redact_secrets(own.text, secrets);
            want.log += std::string(kStepMarker) + step_to_json(own) + "\n";
            want.steps.push_back(own);
        }
    }
    ASSERT_GT(want.log.size(), 1u << 20) << "the lines should need many writes";

    Fixture f;
    SecretMasker masker(secrets);
    {
        RunOutput out(f.app, 7, masker, f.fd);
        for (size_t i = 0; i < lines.size(); ++i) {
            out.line(lines[i]);
            if (own_step_after[i])
                out.step(Step{"10:00:00", "say", "own step " + std::to_string(i) + " tok-abc"});
            if (hand_off_after[i]) out.hand_off();
        }
        out.flush();
        EXPECT_TRUE(out.result());  // the captured runs end in result lines
    }
    EXPECT_EQ(without_time(get_file(f.log)), without_time(want.log));
    EXPECT_EQ(without_time(f.live_steps()), without_time(want.steps));
    for (const std::string& s : secrets) EXPECT_EQ(get_file(f.log).find(s), std::string::npos) << s;
}

// A step reaches the log before the live run shows it: while the live run
// is held (as by the window reading it), the lines and their steps are
// already written, and the steps wait.
TEST(RunOutput, StepsReachTheLogBeforeTheLiveRun) {
    Fixture f;
    SecretMasker masker({});
    std::optional<LockedState> held(std::in_place, *f.app.state);
    std::thread feeder([&] {
        RunOutput out(f.app, 7, masker, f.fd);
        out.line(assistant_line("first", 0));
        out.flush();
    });
    std::string log;
    for (int i = 0; i < 500 && log.find(std::string(kStepMarker)) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = get_file(f.log);
    }
    EXPECT_NE(log.find(std::string(kStepMarker) + R"({"t":)"), std::string::npos) << log;
    EXPECT_TRUE((*held)->runs.back().steps.empty());
    held.reset();
    feeder.join();
    EXPECT_EQ(f.live_steps().size(), 2u);
}

// Handed-off output reaches the log and the live run without the caller
// waiting for it: the run's loop hands off before it waits for the agent, and
// what a quiet agent wrote last must not wait for its next line.
TEST(RunOutput, HandedOffOutputArrivesWhileTheCallerWaitsElsewhere) {
    Fixture f;
    SecretMasker masker({});
    RunOutput out(f.app, 7, masker, f.fd);
    out.line(assistant_line("quiet now", 0));
    out.hand_off();
    bool arrived = false;
    for (int i = 0; i < 500 && !arrived; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        arrived = f.live_steps().size() == 2;
    }
    EXPECT_TRUE(arrived);
    EXPECT_NE(get_file(f.log).find("quiet now"), std::string::npos);
}

// While the handling cannot go on (the live run is held), the caller soon
// waits instead of gathering without end: the output in memory stays within
// a few batches, and once the hold ends every line arrives.
TEST(RunOutput, AHeldHandlerHoldsTheCallerBackAndLosesNothing) {
    Fixture f;
    SecretMasker masker({});
    const std::string line = assistant_line(std::string(1000, 'x'), 0);
    constexpr int kLines = 20000;  // about 20 MiB
    std::atomic<int> given{0};
    std::optional<LockedState> held(std::in_place, *f.app.state);
    std::thread feeder([&] {
        RunOutput out(f.app, 7, masker, f.fd);
        for (int i = 0; i < kLines; ++i) {
            out.line(line);
            given = i + 1;
        }
        out.flush();
    });
    // The caller has stopped once its count holds still for half a second:
    // on a loaded machine a feeder that is merely descheduled can hold still
    // for one short look. A caller that never stops fails the bound below.
    int stalled_at = -1;
    for (int i = 0, still = 0; i < 200 && (stalled_at <= 0 || still < 5); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = given.load();
        still = now == stalled_at ? still + 1 : 0;
        stalled_at = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(given.load(), stalled_at) << "the caller should be waiting";
    // At each of the two stages a few pieces of 256 KiB waiting, one in its
    // hands and one being filled: about 3 MiB at most.
    EXPECT_LT(static_cast<size_t>(stalled_at) * line.size(), 4u << 20) << stalled_at;
    held.reset();
    feeder.join();
    EXPECT_EQ(f.step_count(), 2u * kLines);
}

// The result of the last result line counts; a step of the run itself is
// masked like any other.
TEST(RunOutput, KeepsTheLastResultAndMasksOwnSteps) {
    Fixture f;
    SecretMasker masker({"hunter2-secret"});
    RunOutput out(f.app, 7, masker, f.fd);
    out.line(R"({"type":"result","result":"first","is_error":true})");
    out.line(R"({"type":"result","result":"  second hunter2-secret ","is_error":false})");
    out.step(Step{"10:00:00", "err", "failed with hunter2-secret"});
    out.flush();
    ASSERT_TRUE(out.result());
    EXPECT_EQ(out.result()->text, "second ***");
    EXPECT_FALSE(out.result()->is_error);
    EXPECT_EQ(f.live_steps(), (std::vector<Step>{{"10:00:00", "err", "failed with ***"}}));
    EXPECT_EQ(get_file(f.log).find("hunter2-secret"), std::string::npos);
}

// Writes `line` to the run's log as over-long pieces: one of `first` bytes,
// then pieces of `second` bytes, then the line's end.
void write_in_pieces(Fixture& f, const SecretMasker& masker, std::string_view line, size_t first,
                     size_t second) {
    RunOutput out(f.app, 7, masker, f.fd);
    size_t at = 0;
    for (size_t len = first; at < line.size(); len = second) {
        len = std::min(len, line.size() - at);
        out.piece(line.substr(at, len), false);
        at += len;
    }
    out.piece("", true);
}

// An over-long line comes in pieces cut anywhere, also inside a secret, in
// one of its several-byte characters or between two overlapping occurrences:
// the log holds the line masked as a whole.
TEST(RunOutput, PiecesCutAnywhereAreMaskedAsTheWholeLine) {
    const std::vector<std::string> secrets = tricky_secrets();
    const std::string line =
        "start tok-abcdef-long|tok-abc|ababab-abab-abab|密钥密钥九密钥密钥九|"
        "pa\\\"ss\\\\word|tok-abcdef-lon|end";
    const std::string want = redact_secrets(line, secrets) + "\n";
    SecretMasker masker(secrets);
    for (size_t first = 1; first < line.size(); ++first) {
        for (size_t second : {size_t{1}, size_t{3}, size_t{7}}) {
            Fixture f;
            write_in_pieces(f, masker, line, first, second);
            ASSERT_EQ(get_file(f.log), want) << "first piece " << first << ", then " << second;
        }
    }
}

// An over-long line spelling secrets with foreign escapes, cut into pieces
// anywhere, also inside an escape or a spelled secret: the log holds the
// secrets in no spelling, and reads as the line masked whole.
TEST(RunOutput, PiecesCutAnywhereMaskEverySpelling) {
    const std::vector<std::string> secrets = {"sk-live/Ab0123456789", "päss-ä-9876"};
    const std::string line =
        R"({"type":"user","content":"start sk-live\/Ab0123456789 mid \u0073k-live/Ab0123456789 )"
        R"(\ud83d\udd11 p\u00e4ss-\u00E4-9876 \\u0073 end","n":[1,"x\/y"]})";
    SecretMasker masker(secrets);
    const auto want = nlohmann::json::parse(masker.mask_line(line));
    for (size_t first = 1; first < line.size(); ++first) {
        for (size_t second : {size_t{1}, size_t{5}, size_t{13}}) {
            Fixture f;
            write_in_pieces(f, masker, line, first, second);
            const std::string log = get_file(f.log);
            ASSERT_EQ(log.find("Ab0123456789"), std::string::npos) << first << "/" << second;
            ASSERT_EQ(log.back(), '\n');
            auto got = nlohmann::json::parse(log.substr(0, log.size() - 1), nullptr, false);
            ASSERT_EQ(got, want) << "first piece " << first << ", then " << second << "\n" << log;
        }
    }
}

// Every line of the log read as JSON, each string decoded: what any reader of
// the log gets back.
std::string log_as_read(const std::string& log) {
    std::string all;
    std::size_t from = 0;
    for (std::size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = log.substr(from, end - from);
        if (line.rfind(kStepMarker, 0) == 0) line.erase(0, kStepMarker.size());
        auto value = nlohmann::json::parse(line, nullptr, false);
        all += value.is_discarded() ? line : value.dump(-1, ' ', false);
        all += '\n';
    }
    return all;
}

// A secret the agent's output spells with escapes its writer never uses is
// neither in the log's bytes nor in what a JSON reader makes of them, and a
// key late in a long command is not shown in part by the cut step.
TEST(RunOutput, SecretsSpelledWithEscapesOrLateInACommandStayHidden) {
    const std::string key = "sk-live/Ab0123456789-zyxwvutsrq";
    Fixture f;
    SecretMasker masker({key});
    const std::vector<std::string> lines = {
        R"({"type":"user","message":{"content":[{"type":"tool_result","content":"\u0073k-live\/Ab0123456789-zyxwvutsrq"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"the key: sk\u002dlive\/Ab0123456789\u002dzyxwvutsrq"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":")" +
            std::string(200, 'x') + R"( \u0073k-live\/Ab0123456789-zyxwvutsrq"}}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":")" +
            std::string(200, 'y') + " " + key + R"("}}]}})",
    };
    {
        RunOutput out(f.app, 7, masker, f.fd);
        for (const std::string& l : lines) out.line(l);
        out.flush();
    }
    const std::string log = get_file(f.log);
    EXPECT_EQ(log.find(key), std::string::npos) << log;
    EXPECT_EQ(log.find("Ab0123456789"), std::string::npos) << log;
    const std::string read = log_as_read(log);
    EXPECT_EQ(read.find("Ab0123456789"), std::string::npos) << read;
    const std::vector<Step> steps = f.live_steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].text, "the key: ***");
    EXPECT_EQ(steps[1].text, "Bash\t" + std::string(200, 'x') + " ***");
    EXPECT_EQ(steps[2].text, "Bash\t" + std::string(200, 'y') + " ***");
}

}  // namespace
}  // namespace hollin
