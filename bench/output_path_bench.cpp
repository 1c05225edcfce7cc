// The agent's output path of a task run, line by line, through the very
// handler the run uses: masking with 20 secrets, the log write, the stream
// parser and the steps of the live run, on the captured lines of the real
// agent. Target: at least 600,000 lines per second.
//
// Beside the whole path, each pure function the handler calls is timed on
// each captured line on its own ("fn/kind/line"), and over all lines
// ("fn/all", time per line), to show where a line's cost goes. Timings on a
// shared machine swing widely: compare the least of several runs, and use
// --benchmark_format=json rather than csv (only the "all" rows carry the
// per-line counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "platform/text.h"
#include "run/journal.h"
#include "run/output_line.h"
#include "run/run_output.h"
#include "run/state.h"
#include "run/stream.h"

namespace {

std::vector<std::string> fixture_lines() {
    return hollin::testing::agent_fixture_lines();
}

// Twenty secrets of the usual shapes, longest first as the run gets them.
std::vector<std::string> secrets() {
    std::vector<std::string> s;
    for (int i = 0; i < 20; ++i) {
        s.push_back("ghp_" + std::string(16 + i, static_cast<char>('A' + i)) + std::to_string(i));
    }
    std::stable_sort(s.begin(), s.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    return s;
}

void OutputPath(benchmark::State& state) {
    const std::vector<std::string> lines = fixture_lines();
    const hollin::SecretMasker masker(secrets());
    hollin::AppState initial;
    hollin::Run run;
    run.id = 1;
    initial.runs.push_back(run);
    hollin::App app = hollin::App::create(std::move(initial));
    char path[] = "/tmp/hollin-bench-log-XXXXXX";
    int fd = ::mkstemp(path);
    {
        hollin::RunOutput output(app, 1, masker, fd);
        size_t i = 0;
        for (auto _ : state) {
            output.line(lines[i++ % lines.size()]);
            if (i % 100000 == 0) {
                output.flush();
                if (::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
                // The steps of a long run are not what is measured here.
                app.lock()->runs.back().steps.clear();
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ::close(fd);
    ::unlink(path);
}
BENCHMARK(OutputPath)->MinTime(2.0);

// A short name for the line's kind: its type, and its subtype when it has one.
std::string kind_of(const std::string& line) {
    auto value_of = [&](const char* key) -> std::string {
        std::string k = std::string("\"") + key + "\":\"";
        size_t at = line.find(k);
        if (at == std::string::npos) return "";
        at += k.size();
        return line.substr(at, line.find('"', at) - at);
    };
    std::string kind = value_of("type");
    std::string sub = value_of("subtype");
    if (kind == "assistant")
        sub = line.find("\"tool_use\"") != std::string::npos ? "tool_use" : "text";
    return sub.empty() ? kind : kind + "_" + sub;
}

// A line the agent's writer would not spell this way: every non-ASCII
// letter of a 1 KiB tool result written as a "\u" escape, which sends the
// line down the masking of its decoded strings. Without a secret, and with
// one of the secrets spelled with escapes in the middle.
void MaskLineWithForeignEscapes(benchmark::State& state) {
    const hollin::SecretMasker masker(secrets());
    std::string text;
    while (text.size() < 1024) text += "Gr\\u00fc\\u00dfe aus M\\u00fcnchen, line of output. ";
    if (state.range(0)) {
        const std::string secret = secrets()[3];
        char first[8];
        std::snprintf(first, sizeof first, "\\u%04x", static_cast<unsigned char>(secret[0]));
        text += first + secret.substr(1);
    }
    const std::string line =
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")" +
        text + R"(","is_error":false}]}})";
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(masker.mask_line_into(line, out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(MaskLineWithForeignEscapes)->Arg(0)->Arg(1);

void ClockHms(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hollin::clock_hms());
}
BENCHMARK(ClockHms);

// Each function on each line, and over all lines at once (time per line).
void register_per_line() {
    static const std::vector<std::string> lines = fixture_lines();
    static const hollin::SecretMasker masker(secrets());
    using Fn = void (*)(const std::string&);
    struct Named {
        const char* name;
        Fn fn;
        bool events_only;  // only lines the handler would parse
    };
    static const Named fns[] = {
        {"mask_into",
         [](const std::string& l) {
             static std::string out;
             out.clear();
             benchmark::DoNotOptimize(masker.mask_into(l, out));
         },
         false},
        {"mask_line_into",
         [](const std::string& l) {
             static std::string out;
             out.clear();
             benchmark::DoNotOptimize(masker.mask_line_into(l, out));
         },
         false},
        {"may_be_stream_event",
         [](const std::string& l) { benchmark::DoNotOptimize(hollin::may_be_stream_event(l)); },
         false},
        {"parse_valid_stream_line",
         [](const std::string& l) { benchmark::DoNotOptimize(hollin::parse_valid_stream_line(l)); },
         true},
        {"is_valid_utf8",
         [](const std::string& l) { benchmark::DoNotOptimize(hollin::is_valid_utf8(l)); }, false},
    };
    static const std::vector<std::string> events = [] {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (hollin::may_be_stream_event(l)) out.push_back(l);
        }
        return out;
    }();
    for (const Named& f : fns) {
        const Fn fn = f.fn;
        const std::vector<std::string>* set = f.events_only ? &events : &lines;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (f.events_only && !hollin::may_be_stream_event(lines[i])) continue;
            std::string name = std::string(f.name) + "/" + kind_of(lines[i]) + "/" +
                               std::to_string(i) + "/" + std::to_string(lines[i].size()) + "B";
            benchmark::RegisterBenchmark(name.c_str(), [fn, i](benchmark::State& state) {
                for (auto _ : state) fn(lines[i]);
            })->MinTime(0.05);
        }
        std::string all = std::string(f.name) + "/all";
        benchmark::RegisterBenchmark(all.c_str(), [fn, set](benchmark::State& state) {
            for (auto _ : state) {
                for (const std::string& l : *set) fn(l);
            }
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set->size()));
            state.counters["per_line"] =
                benchmark::Counter(static_cast<double>(state.iterations() * set->size()),
                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        })->MinTime(0.2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_per_line();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
