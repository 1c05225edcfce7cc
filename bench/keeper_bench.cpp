// What the keeper under every agent costs: the time from start to reaped
// end of a program that does nothing, and the time from asking for the end
// to a reaped keeper for agents that set processes loose (the median of a
// few tries each). A figure, not a test.
//   bench_keeper <fake claude>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;
using namespace hollin;
using namespace std::chrono;

namespace {

double ms_since(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <fake claude>\n", argv[0]);
        return 2;
    }
    // Started in a folder of its own: a relative name would not be found there.
    const std::string fake = fs::absolute(argv[1]).string();
    const fs::path dir =
        fs::temp_directory_path() / ("hollin-keeper-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // The baseline: the same program started directly.
    std::vector<double> direct;
    for (int i = 0; i < 100; ++i) {
        auto t0 = steady_clock::now();
        char* args[] = {const_cast<char*>("/bin/true"), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, nullptr) != 0) return 1;
        ::waitpid(pid, nullptr, 0);
        direct.push_back(ms_since(t0));
    }
    std::printf("start to reaped end, /bin/true started directly: %.2f ms (median of 100)\n",
                median(direct));

    std::vector<double> plain;
    for (int i = 0; i < 100; ++i) {
        auto t0 = steady_clock::now();
        auto c = Child::start(SpawnSpec{"/bin/true", {}, "", {}});
        if (!c || !c->wait()) return 1;
        plain.push_back(ms_since(t0));
    }
    std::printf("start to reaped end, /bin/true under its keeper: %.2f ms (median of 100)\n",
                median(plain));

    for (const char* loose : {"children 200", "refork", "escape 600000", "daemon -1"}) {
        std::vector<double> ends;
        for (int i = 0; i < 5; ++i) {
            std::ofstream(dir / "scenario") << "say go\n" << loose << "\nhang\n";
            auto c =
                Child::start(SpawnSpec{fake,
                                       {"-p"},
                                       dir.string(),
                                       {"PATH=/usr/bin:/bin", "FAKE_CLAUDE_NO_STDIN=1",
                                        "FAKE_CLAUDE_SCENARIO=" + (dir / "scenario").string()}});
            if (!c) return 1;
            std::this_thread::sleep_for(300ms);
            auto t0 = steady_clock::now();
            c->kill_tree();
            if (!c->wait()) return 1;
            ends.push_back(ms_since(t0));
        }
        std::printf("end of the tree (%s): %.2f ms (median of 5)\n", loose, median(ends));
    }
    fs::remove_all(dir);
    return 0;
}
