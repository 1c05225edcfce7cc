#pragma once
#include <string>
#include <vector>

#include "platform/env.h"

namespace hollin {

// Git credential-helper mode: `hollin --git-cred <slot> get`. Answers from the
// VANTRY_GIT_<slot>_USER / _PASS variables that the run's environment set.
// Always returns exit code 0; every failure means "no answer" to Git.
int git_cred(const std::vector<std::string>& args);

// The same with the environment and the standard streams handed in.
int git_cred(const std::vector<std::string>& args, const EnvLookup& env, int in_fd, int out_fd);

// The helper's reply for a "get" request on `slot`: the username and
// password lines, or the empty text when the slot has no secret.
std::string git_cred_reply(const std::string& slot, const EnvLookup& env);

}  // namespace hollin
