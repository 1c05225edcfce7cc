// Loaded into every process of a test (LD_PRELOAD), it makes one keeper stop
// itself before it does anything, so before its first report: the way an
// agent stops its keeper, without the race of an agent doing it. The keeper
// to stop is the first one started while the file named by FAKE_KEEPER_STALL
// exists; it removes the file. Any other process goes on untouched.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void stall_keeper(int argc, char** argv, char**) {
    if (argc < 2 || std::strcmp(argv[1], "--keeper") != 0) return;
    const char* once = std::getenv("FAKE_KEEPER_STALL");
    if (!once || ::unlink(once) != 0) return;
    ::raise(SIGSTOP);
}

}  // namespace
