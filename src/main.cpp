// Process entry. The two command-line modes run before anything else exists:
// the agent calls them on every tool use and every Git request, so they must
// not pay for settings, workspace or window start-up.
#include <string>
#include <vector>

#include "acct/git_cred.h"
#include "app/window_app.h"
#include "run/guard.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2) {
        if (args[1] == "--git-cred") return hollin::git_cred(args);
        if (args[1] == "--guard") return hollin::guard_main();
    }
    return hollin::window_main(args);
}
