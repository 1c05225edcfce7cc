// Process entry. The command-line modes run before anything else exists:
// the agent calls them on every tool use and every Git request, so they must
// start as fast as a bare program. They are built into this executable, which
// links nothing but the C library (the C++ run-time statically); the core
// library, with everything window mode needs, is loaded only after the mode
// switch.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acct/git_cred.h"
#include "app/core_entry.h"
#include "platform/keeper.h"
#include "run/guard.h"

namespace {

int window_mode(int argc, char** argv) {
    // Found through this executable's run path: beside it in the build tree,
    // in ../lib/hollin when installed. Never unloaded.
    void* core = dlopen("libhollin-core.so", RTLD_NOW | RTLD_LOCAL);
    auto entry = core ? reinterpret_cast<HollinCoreEntry>(dlsym(core, HOLLIN_CORE_ENTRY)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "启动失败: %s\n", dlerror());
        return 101;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2) {
        if (args[1] == "--git-cred") return hollin::git_cred(args);
        if (args[1] == "--guard") return hollin::guard_main();
        if (args[1] == hollin::kKeeperFlag) return hollin::keeper_main(argc, argv);
    }
    return window_mode(argc, argv);
}
