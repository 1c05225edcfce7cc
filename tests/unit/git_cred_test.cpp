/*
 * Tests git_cred, the credential helper that answers as `hollin --git-cred <slot> <op>`.
 * In-process tests feed Git's request through pipes and check both what the helper wrote and what
 * it left unread, while the GitCredBinary tests start the built executable as a child. The slot
 * text selects VANTRY_GIT_<slot>_USER and VANTRY_GIT_<slot>_PASS from a fake environment. Only
 * "get" with a present, non-empty, valid UTF-8 secret produces an answer, and a missing, empty or
 * invalid user becomes oauth2. Every case here, including unreadable input and unwritable output,
 * expects exit code 0.
 */
#include "acct/git_cred.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_util.h"

namespace hollin {
namespace {

using Env = std::map<std::string, std::string>;
using testing::fake_env;

// Owns both ends of a close-on-exec pipe. An end equal to -1 is closed or was never opened, so the
// destructor closes only the ends still open, and a failed pipe2 leaves both ends at -1.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) r = fds[0], w = fds[1];
    }
    ~Pipe() {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
    void close_write() {
        close(w);
        w = -1;
    }
    // Non-blocking mode makes the loop stop at EAGAIN when the pipe is empty, instead of waiting
    // for a writer that may still hold the write end. Once the write end is closed, the loop stops
    // at end of file instead.
    std::string drain() {
        fcntl(r, F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(r, buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
};

struct Outcome {
    int code;
    std::string out;
    std::string stdin_left;  // what the helper left unread
};

// The whole request is written before git_cred runs, so it must fit in the pipe buffer. Closing
// the write end first gives the helper end of file after the request. Closing out's write end
// after the call lets drain finish, and draining in shows exactly what the helper did not consume.
Outcome run(const std::vector<std::string>& args, const Env& env,
            const std::string& request = "protocol=https\nhost=example.com\n\n") {
    Pipe in, out;
    EXPECT_EQ(write(in.w, request.data(), request.size()), ssize_t(request.size()));
    in.close_write();
    int code = git_cred(args, fake_env(env), in.r, out.w);
    out.close_write();
    return {code, out.drain(), in.drain()};
}

const std::vector<std::string> GET0 = {"hollin", "--git-cred", "0", "get"};

TEST(GitCred, AnswersUserAndSecretOfTheSlot) {
    auto r = run(GET0, {{"VANTRY_GIT_0_USER", "ann"},
                        {"VANTRY_GIT_0_PASS", "s3cret"},
                        {"VANTRY_GIT_1_USER", "bob"},
                        {"VANTRY_GIT_1_PASS", "other"}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "username=ann\npassword=s3cret\n");
    // An empty remainder shows the helper read Git's request to its end.
    EXPECT_EQ(r.stdin_left, "");  // Git's request is read to its end
}

TEST(GitCred, AnswerCases) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Env env;
        std::string out;
    };
    const Env full = {{"VANTRY_GIT_0_USER", "ann"}, {"VANTRY_GIT_0_PASS", "pw"}};
    // Each case reads only the slot named on the command line. For example, slot "00" looks up
    // VANTRY_GIT_00_PASS and answers p00, ignoring the _0_ entry, and slot "x" is used as given.
    const Case cases[] = {
        {"no user: oauth2",
         GET0,
         {{"VANTRY_GIT_0_PASS", "tok"}},
         "username=oauth2\npassword=tok\n"},
        {"empty user: oauth2",
         GET0,
         {{"VANTRY_GIT_0_USER", ""}, {"VANTRY_GIT_0_PASS", "tok"}},
         "username=oauth2\npassword=tok\n"},
        {"empty secret: nothing",
         GET0,
         {{"VANTRY_GIT_0_USER", "ann"}, {"VANTRY_GIT_0_PASS", ""}},
         ""},
        {"no secret: nothing", GET0, {{"VANTRY_GIT_0_USER", "ann"}}, ""},
        {"other slot only: nothing", GET0, {{"VANTRY_GIT_1_PASS", "pw"}}, ""},
        {"slot text not validated",
         {"hollin", "--git-cred", "x", "get"},
         {{"VANTRY_GIT_x_PASS", "px"}},
         "username=oauth2\npassword=px\n"},
        {"slot text used unchanged",
         {"hollin", "--git-cred", "00", "get"},
         {{"VANTRY_GIT_0_PASS", "p0"}, {"VANTRY_GIT_00_PASS", "p00"}},
         "username=oauth2\npassword=p00\n"},
        {"extra arguments ignored",
         {"hollin", "--git-cred", "0", "get", "store", "--x"},
         full,
         "username=ann\npassword=pw\n"},
        {"values unchanged",
         GET0,
         {{"VANTRY_GIT_0_USER", " a b "}, {"VANTRY_GIT_0_PASS", " p=w "}},
         "username= a b \npassword= p=w \n"},
        {"invalid UTF-8 user counts as empty",
         GET0,
         {{"VANTRY_GIT_0_USER", "\xff"}, {"VANTRY_GIT_0_PASS", "pw"}},
         "username=oauth2\npassword=pw\n"},
        {"invalid UTF-8 secret counts as absent",
         GET0,
         {{"VANTRY_GIT_0_USER", "ann"}, {"VANTRY_GIT_0_PASS", "p\xc3"}},
         ""},
        {"non-ASCII values",
         GET0,
         {{"VANTRY_GIT_0_USER", "林舟"}, {"VANTRY_GIT_0_PASS", "密码ü"}},
         "username=林舟\npassword=密码ü\n"},
    };
    for (const auto& c : cases) {
        // Each case uses the default request ending in a blank line.
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST(GitCred, OtherOperationsAndMissingArgumentsLeaveStdinUnread) {
    const Env full = {{"VANTRY_GIT_0_USER", "ann"}, {"VANTRY_GIT_0_PASS", "pw"}};
    // The operation must equal "get" exactly: "GET", "get " and "" give no answer, just like
    // missing arguments.
    const std::vector<std::string> cases[] = {
        {"hollin", "--git-cred"},
        {"hollin", "--git-cred", "0"},
        {"hollin", "--git-cred", "0", "store"},
        {"hollin", "--git-cred", "0", "erase"},
        {"hollin", "--git-cred", "0", "GET"},
        {"hollin", "--git-cred", "0", "get "},
        {"hollin", "--git-cred", "0", ""},
    };
    for (const auto& args : cases) {
        // The request has no terminating blank line, and the test expects all of it still in the
        // pipe afterwards.
        auto r = run(args, full, "protocol=https\n");
        EXPECT_EQ(r.code, 0) << args.size();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.stdin_left, "protocol=https\n") << args.back();
    }
}

// The helper's write into a read-only descriptor fails, but the expected exit code is still 0.
TEST(GitCred, UnwritableOutputStillEndsWithZero) {
    Pipe in;
    in.close_write();
    int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    EXPECT_EQ(git_cred(GET0, fake_env({{"VANTRY_GIT_0_PASS", "pw"}}), in.r, read_only), 0);
    close(read_only);
}

// Reading from a write-only descriptor fails, yet the answer is still produced from the
// environment alone.
TEST(GitCred, UnreadableInputStillAnswers) {
    Pipe out;
    int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    EXPECT_EQ(git_cred(GET0, fake_env({{"VANTRY_GIT_0_PASS", "pw"}}), write_only, out.w), 0);
    close(write_only);
    out.close_write();
    EXPECT_EQ(out.drain(), "username=oauth2\npassword=pw\n");
}

// The real executable, as Git starts it through its shell.
const std::string HOLLIN = HOLLIN_BINARY_DIR "/hollin";

// Beyond the answer on stdout, the child must also leave stderr empty.
TEST(GitCredBinary, AnswersGitEndToEnd) {
    auto r = test::run_child({HOLLIN, "--git-cred", "0", "get"},
                             {"VANTRY_GIT_0_USER=ann", "VANTRY_GIT_0_PASS=tok en"},
                             "protocol=https\nhost=example.com\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "username=ann\npassword=tok en\n");
    EXPECT_EQ(r.err, "");
}

TEST(GitCredBinary, SilentWithoutAnswer) {
    // The case with slot 1 gets no answer because the child environment only defines slot 0.
    const std::vector<std::string> cases[] = {
        {HOLLIN, "--git-cred"},
        {HOLLIN, "--git-cred", "0"},
        {HOLLIN, "--git-cred", "0", "store"},
        {HOLLIN, "--git-cred", "1", "get"},
    };
    for (const auto& args : cases) {
        auto r = test::run_child(args, {"VANTRY_GIT_0_PASS=tok", "HOME=/nonexistent"},
                                 "protocol=https\n");
        EXPECT_EQ(r.exit_code, 0) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "") << args.back();
    }
}

TEST(GitCredBinary, GitClosingThePipeEarlyIsNotASignal) {
    // Child stdout goes to a pipe nobody reads from: its read end is closed.
    int out[2];
    // Closing the read end before the fork means any write by the child to stdout hits a pipe with
    // no reader.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        char* const argv[] = {const_cast<char*>(HOLLIN.c_str()), const_cast<char*>("--git-cred"),
                              const_cast<char*>("0"), const_cast<char*>("get"), nullptr};
        char* const envp[] = {const_cast<char*>("VANTRY_GIT_0_PASS=tok"), nullptr};
        // The test process may ignore SIGPIPE, and that setting would survive execve. Restoring
        // the default lets the signal kill the child unless the helper itself avoids it, so a
        // normal exit with status 0 shows it did.
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv, envp);
        // 127 is reached only if execve fails.
        _exit(127);
    }
    // The parent's copy of the write end is closed so the child's end is the only one left.
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace hollin
