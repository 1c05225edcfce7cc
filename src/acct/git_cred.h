#pragma once
#include <string>
#include <vector>

namespace hollin {

// Git credential-helper mode: `hollin --git-cred <slot> get`. Returns the
// process exit code.
int git_cred(const std::vector<std::string>& args);

}  // namespace hollin
