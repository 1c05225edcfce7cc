// The agent's output path of a task run, line by line, through the very
// handler the run uses: masking with 20 secrets, the log write, the stream
// parser and the steps of the live run, on the captured lines of the real
// agent. Target: at least 600,000 lines per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "run/output_line.h"
#include "run/run_output.h"
#include "run/state.h"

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

}  // namespace

BENCHMARK_MAIN();
