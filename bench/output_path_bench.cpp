// The agent's output path of a task run, line by line, as the run does it:
// masking with 20 secrets, the log write and the stream parser, on the captured lines of the
// real agent. Target: at least 200,000 lines per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "acct/account_env.h"
#include "run/output_line.h"
#include "run/stream.h"

namespace {

std::vector<std::string> fixture_lines() {
    std::vector<std::string> lines;
    for (const char* name :
         {"stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl"}) {
        std::ifstream f(std::string(HOLLIN_FIXTURES_DIR) + "/agent/" + name);
        for (std::string line; std::getline(f, line);) lines.push_back(line);
    }
    return lines;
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
    char path[] = "/tmp/hollin-bench-log-XXXXXX";
    int fd = ::mkstemp(path);
    size_t i = 0, steps = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ % lines.size()];
        std::string masked = masker.mask(line);
        masked += '\n';
        if (::write(fd, masked.data(), masked.size()) < 0) state.SkipWithError("write");
        masked.pop_back();
        if (hollin::may_be_stream_event(masked)) {
            hollin::StreamEvent ev = hollin::parse_stream_line(masked);
            steps += ev.steps.size();
            benchmark::DoNotOptimize(ev);
        }
        if (i % 100000 == 0 && ::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["steps"] = static_cast<double>(steps);
    ::close(fd);
    ::unlink(path);
}
BENCHMARK(OutputPath)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
