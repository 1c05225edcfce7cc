#pragma once
// The captured output lines of the real agent, for the tests and benches of
// the output path. Free of the test framework, so the benches use it too.
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace hollin::testing {

// The three captured task runs: a success, a refused tool call, and retries
// that end in an error.
inline constexpr std::initializer_list<const char*> kCapturedRuns = {
    "stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl"};

// Every line of the named files of the agent fixtures, in order. A missing
// file throws: an empty list would let a test pass over nothing.
inline std::vector<std::string> agent_fixture_lines(
    std::initializer_list<const char*> names = kCapturedRuns) {
    std::vector<std::string> lines;
    for (const char* name : names) {
        const std::string path = std::string(HOLLIN_FIXTURES_DIR) + "/agent/" + name;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("missing agent fixture " + path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

}  // namespace hollin::testing
