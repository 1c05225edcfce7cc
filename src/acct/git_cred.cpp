#include "acct/git_cred.h"

namespace hollin {

int git_cred(const std::vector<std::string>&) { return 0; }

}  // namespace hollin
