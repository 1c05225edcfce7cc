#include "acct/git_cred.h"

#include <csignal>
#include <optional>

#include <unistd.h>
#include <utf8cpp/utf8.h>

#include "platform/fd_io.h"

namespace hollin {
namespace {

std::optional<std::string> valid_var(const EnvLookup& env, const std::string& name) {
    const char* value = env(name.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!utf8::is_valid(text.begin(), text.end())) return std::nullopt;
    return text;
}

}  // namespace

std::string git_cred_reply(const std::string& slot, const EnvLookup& env) {
    std::string prefix = "VANTRY_GIT_" + slot;
    std::string user = valid_var(env, prefix + "_USER").value_or("");
    auto pass = valid_var(env, prefix + "_PASS");
    if (!pass || pass->empty()) return {};
    if (user.empty()) user = "oauth2";
    return "username=" + user + "\npassword=" + *pass + "\n";
}

int git_cred(const std::vector<std::string>& args, const EnvLookup& env, int in_fd, int out_fd) {
    // Git also calls helpers with "store" and "erase"; those need nothing from
    // us, and their input is left unread.
    if (args.size() < 4 || args[3] != "get") return 0;
    // Git writes its whole request before it reads the answer; it must be
    // drained, but nothing in it changes the answer.
    read_all_fd(in_fd);
    // A failed write means Git stopped listening: nothing more to do.
    write_all_fd(out_fd, git_cred_reply(args[2], env));
    return 0;
}

int git_cred(const std::vector<std::string>& args) {
    // Git may close the pipe before the answer is written; end with 0 then,
    // not with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return git_cred(args, process_env, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace hollin
