// A short, repeatable fuzz run of the two readers that take text from the
// agent: the guard's request reader and the stream-json line reader. Built
// with the address and undefined-behaviour sanitizers, so a memory fault
// ends the run with a report. Besides "no crash", it checks that the guard
// decides every request that names a protected path the same way whatever
// is done to the request's other fields, and that the stream line reader
// yields exactly what a plain reference reader does on every damaged line.
//
// Usage: hostile_fuzz <agent fixtures folder> <seconds per reader> [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "run/guard.h"
#include "run/stream.h"
#include "stream_reference.h"

namespace {

using Clock = std::chrono::steady_clock;
using hollin::guard_answer;
using hollin::GuardAnswer;
using hollin::parse_stream_line;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Mutator {
  public:
    explicit Mutator(unsigned seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

    // A JSON value of a random kind; some of them of the hostile sort: deep,
    // with lone surrogate escapes, long, or full of escapes.
    std::string value(int budget = 3) {
        switch (below(budget > 0 ? 10 : 6)) {
            case 0:
                return "null";
            case 1:
                return below(2) ? "true" : "false";
            case 2:
                return std::to_string(static_cast<long long>(rng_()) - (1LL << 31)) +
                       (below(3) == 0 ? ".5e3" : "");
            case 3:
                return "\"" + string_body() + "\"";
            case 4: {
                std::size_t depth = below(4) == 0 ? 20000 + below(40000) : 1 + below(300);
                return std::string(depth, '[') + std::string(depth, ']');
            }
            case 5:
                return "\"" + std::string(below(5000), 'x') + "\"";
            case 6:
            case 7: {
                std::string out = "[";
                for (std::size_t i = 0, n = below(4); i < n; ++i) {
                    out += (i ? "," : "") + value(budget - 1);
                }
                return out + "]";
            }
            default: {
                std::string out = "{";
                for (std::size_t i = 0, n = below(4); i < n; ++i) {
                    out += (i ? "," : "") + ("\"" + string_body() + "\":") + value(budget - 1);
                }
                return out + "}";
            }
        }
    }

    std::string string_body() {
        static const char* pieces[] = {
            "a",    "\\ud800", "\\udc00",      "\\ud83d\\ude00", "\\\\",      "\\\"",
            "\\n",  "\\u0000", "\xE4\xB8\xAD", "file_path",      "tool_name", "command",
            ".env", "\\/",     "\\uDBFF"};
        std::string out;
        for (std::size_t i = 0, n = below(6); i < n; ++i) out += pieces[below(std::size(pieces))];
        return out;
    }

    // Damages any part of the text: byte changes, cuts, copies, insertions.
    std::string damage(std::string text) {
        static const char specials[] = "\"\\{}[],: \x01\xff\xed\xa0\x80u0123456789abcdefDn";
        for (std::size_t k = 0, n = 1 + below(4); k < n; ++k) {
            std::size_t at = below(text.size() + 1);
            switch (below(6)) {
                case 0:
                    if (at < text.size()) text[at] = specials[below(sizeof specials - 1)];
                    break;
                case 1:
                    text.erase(at, below(16));
                    break;
                case 2:
                    text.insert(at, text.substr(below(text.size() + 1), below(32)));
                    break;
                case 3:
                    text.insert(at, below(2) ? "\\ud800" : "\\udc00");
                    break;
                case 4:
                    text.insert(at, value());
                    break;
                default:
                    text.insert(at,
                                std::string(1 + below(3), specials[below(sizeof specials - 1)]));
            }
        }
        return text;
    }

    // A new member inserted right after the opening brace of the object
    // that follows `anchor` (or of the top object when anchor is empty).
    std::string with_member(const std::string& request, const std::string& anchor) {
        std::size_t brace = anchor.empty() ? request.find('{') : request.find(anchor);
        if (brace == std::string::npos) return request;
        brace = request.find('{', brace);
        std::string key;
        do {
            key = "k" + std::to_string(below(1000)) + string_body();
        } while (key == "tool_name" || key == "tool_input" || key == "file_path" ||
                 key == "notebook_path" || key == "command");
        std::string member = "\"" + key + "\":" + value() + ",";
        std::string out = request;
        out.insert(brace + 1, member);
        return out;
    }

  private:
    std::mt19937 rng_;
};

struct Protected {
    std::string request;
    GuardAnswer answer;
};

int fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "%s\ninput (first 300 bytes): %s\n", what.c_str(),
                 input.substr(0, 300).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <agent fixtures> <seconds> [seed]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const auto budget = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 12;
    Mutator m(seed);

    std::vector<std::string> requests;
    for (const char* f : {"hook-request-1.json", "hook-request-2.json", "hook-request-3.json"}) {
        requests.push_back(read_text(dir + "/" + f));
        if (requests.back().empty()) return fail("missing fixture", f);
    }
    // Requests naming a protected path, with the answer they must keep.
    std::vector<Protected> guarded;
    guarded.push_back({requests[2], guard_answer(requests[2])});
    std::string shell = requests[0];
    std::size_t cmd = shell.find("\"command\":\"");
    if (cmd == std::string::npos) return fail("no command in fixture", shell);
    shell.insert(cmd + 11, "echo x > .github/workflows/x.yml; ");
    guarded.push_back({shell, guard_answer(shell)});
    for (const Protected& p : guarded) {
        if (p.answer.exit_code != 2) return fail("fixture not refused", p.request);
    }

    long guard_runs = 0;
    for (auto end = Clock::now() + budget; Clock::now() < end; ++guard_runs) {
        // Any damage: the guard must answer, 0 or 2, and never crash.
        std::string damaged = m.damage(requests[m.below(requests.size())]);
        int code = guard_answer(damaged).exit_code;
        if (code != 0 && code != 2) return fail("guard answered " + std::to_string(code), damaged);
        // Unrelated fields added or changed: the same refusal.
        const Protected& p = guarded[m.below(guarded.size())];
        std::string changed = p.request;
        for (std::size_t i = 0, n = 1 + m.below(3); i < n; ++i) {
            changed = m.with_member(changed, m.below(2) ? "" : "\"tool_input\":");
        }
        GuardAnswer answer = guard_answer(changed);
        if (answer.exit_code != p.answer.exit_code || answer.err != p.answer.err) {
            return fail("guard decision changed by an unrelated field", changed);
        }
    }

    std::vector<std::string> lines;
    for (const char* f :
         {"stream-success.jsonl", "stream-hook-blocked.jsonl", "stream-auth-retry-partial.jsonl"}) {
        for (std::string& line : lines_of(read_text(dir + "/" + f))) lines.push_back(line);
    }
    if (lines.empty()) return fail("no stream fixture lines", dir);
    long stream_runs = 0;
    for (auto end = Clock::now() + budget; Clock::now() < end; ++stream_runs) {
        std::string line = m.damage(lines[m.below(lines.size())]);
        hollin::StreamEvent event = parse_stream_line(line);
        for (const hollin::Step& step : event.steps) {
            if (step.kind != "say" && step.kind != "tool") return fail("odd step kind", line);
        }
        if (hollin::is_valid_utf8(line) != utf8::is_valid(line.begin(), line.end())) {
            return fail("UTF-8 verdict differs from utf8cpp", line);
        }
        const hollin::StreamEvent want = hollin::reference::parse_stream_line(line);
        bool same = event.result == want.result && event.steps.size() == want.steps.size();
        for (std::size_t i = 0; same && i < want.steps.size(); ++i) {
            same = event.steps[i].kind == want.steps[i].kind &&
                   event.steps[i].text == want.steps[i].text;
        }
        if (!same) return fail("stream reader differs from the reference reader", line);
    }
    std::printf("seed %u: %ld guard requests, %ld stream lines, no fault\n", seed, guard_runs,
                stream_runs);
    return 0;
}
