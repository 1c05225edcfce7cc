#include "discuss/discussion_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "app/app_host.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "run_fixture.h"
#include "small_fs.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

class Discussion : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(init_workspace(root_).ok());
        sheet_ = root_ / "确认/待确认/t-1-issue-7.md";
        put_file(sheet_, "---\n任务: nightly\n标题: Fix the login\n---\nThe plan.\n");
    }

    Result<DiscussionReply> discuss(const std::string& message, std::string kind = "confirm",
                                    std::string file = "t-1-issue-7.md") {
        return run_discussion(app_, kind, file, message, options_);
    }

    fs::path sheet_;
};

TEST_F(Discussion, ReplyIsRecordedAndReturned) {
    Task t;
    t.name = "nightly";
    t.projects = {"web"};
    ASSERT_TRUE(store_task(root_, t).ok());
    ASSERT_TRUE(store_project(root_, "", "web", "Deploy with make deploy.").ok());
    ASSERT_TRUE(store_project(root_, "", "other", "Not this one.").ok());
    scenario("reply I suggest approving.\n");

    auto reply = discuss("  Is this safe?\n");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->text, "I suggest approving.");
    std::string text = get_file(sheet_);
    size_t me = text.find("**我**（");
    size_t ai = text.find("**AI**（");
    ASSERT_NE(me, std::string::npos);
    ASSERT_NE(ai, std::string::npos);
    EXPECT_LT(me, ai);
    EXPECT_NE(text.find("）：Is this safe?\n"), std::string::npos);
    EXPECT_NE(text.find("）：I suggest approving.\n"), std::string::npos);

    EXPECT_EQ(get_file(dump() / "argv"),
              kFakeClaude +
                  "\n-p\n--output-format\njson\n--permission-mode\nbypassPermissions\n"
                  "--settings\n" +
                  (root_ / ".vantry/settings.json").string() + "\n--setting-sources\nuser\n");
    std::string prompt = get_file(dump() / "stdin");
    EXPECT_EQ(prompt.rfind(
                  "你是 Hollin 里的 Claude Code，人正在一张待确认单（一件还没开工、等人拍板的事）"
                  "下面直接跟你对话。单子文件是 `确认/待确认/t-1-issue-7.md`（相对当前目录）。\n"
                  "先读这张单子，包括末尾「## 讨论」里的历史记录。\n\n人的最新留言：\n  Is this "
                  "safe?\n\n\n",
                  0),
              0u)
        << prompt;
    EXPECT_NE(prompt.find("\n# 项目说明\n\n## web\nDeploy with make deploy.\n"), std::string::npos);
    EXPECT_EQ(prompt.find("Not this one."), std::string::npos);
    EXPECT_EQ(prompt.find("# 本次任务"), std::string::npos);
    EXPECT_EQ(prompt.substr(prompt.size() - 1), "\n");
}

TEST_F(Discussion, ChecksInOrderBeforeAnythingIsWritten) {
    const std::string before = get_file(sheet_);
    app_.lock()->claude.reset();
    auto r = discuss("hi", "Confirm", "sub/x.md");
    EXPECT_EQ(r.error(), tr("没找到 Claude Code"));
    app_.lock()->claude = fs::path(kFakeClaude);

    EXPECT_EQ(discuss("hi", "Confirm", "sub/x.md").error(), tr("文件名不对"));
    EXPECT_EQ(discuss("hi", "confirm", "a\\b.md").error(), tr("文件名不对"));
    EXPECT_EQ(discuss("hi", "confirm", std::string("a\0b.md", 6)).error(), tr("文件名不对"));
    EXPECT_EQ(discuss("hi", "Confirm").error(), tr("类别不对"));
    EXPECT_EQ(discuss("hi", "accept").error(), tr("这张单子已经处理掉了"));
    EXPECT_EQ(discuss("hi", "confirm", "gone.md").error(), tr("这张单子已经处理掉了"));
    EXPECT_EQ(get_file(sheet_), before);
    EXPECT_FALSE(fs::exists(dump() / "pid"));
}

TEST_F(Discussion, NoReplyKeepsTheMessageAndShowsTheOutput) {
    add_apikey_account("api", "API_TOKEN", "sk-live-0123456789");
    scenario("out   not json ${API_TOKEN} " + std::string(300, 'z') + "\n");
    auto r = discuss("Hello?");
    ASSERT_FALSE(r.ok());
    std::string shown = "not json *** " + std::string(300, 'z');
    // Characters, not bytes: cut to 200 after masking.
    EXPECT_EQ(r.error(), tr_args("AI 没有回复：{x}", {{"x", shown.substr(0, 200)}}));
    std::string text = get_file(sheet_);
    EXPECT_NE(text.find("）：Hello?\n"), std::string::npos);
    EXPECT_EQ(text.find("**AI**"), std::string::npos);
}

TEST_F(Discussion, HookSettingsThatCannotBeWrittenStartNoAgent) {
    const fs::path hook = root_ / ".vantry/settings.json";
    fs::create_directories(hook / "in-the-way");
    scenario("result 0 I suggest approving.\n");
    auto r = discuss("Is this safe?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), tr_args("写防护设置失败，没有启动 Claude Code：{e}",
                                 {{"e", hook.string() + ": Is a directory"}}));
    EXPECT_FALSE(fs::exists(dump() / "argv"));
    EXPECT_EQ(get_file(sheet_).find("**AI**"), std::string::npos);
}

// A reply the agent could not give still shows its output without a secret,
// however the output spells it.
TEST_F(Discussion, NoReplyShowsNoSecretSpelledWithEscapes) {
    add_apikey_account("api", "API_TOKEN", "sk-live/0123456789");
    scenario(
        "out {\"type\":\"result\",\"result\":\"\",\"note\":\"sk-live\\/0123456789 "
        "\\u0073k-live/0123456789\"}\n");
    auto r = discuss("Hello?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().find("0123456789"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("***"), std::string::npos) << r.error();
}

TEST_F(Discussion, HostileButValidRepliesAreRead) {
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    struct Case {
        std::string out;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"type":"result","result":"Approve it \ud83d"})", "Approve it \xEF\xBF\xBD"},
        {R"({"type":"result","x":)" + deep + R"(,"result":"After a deep field."})",
         "After a deep field."},
    };
    for (const Case& c : cases) {
        scenario("out " + c.out + "\n");
        auto r = discuss("Hello?");
        ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
        EXPECT_EQ(r->text, c.reply);
    }
}

TEST_F(Discussion, BlankResultIsNoReply) {
    scenario("reply    \n");
    auto r = discuss("Hello?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(tr_args("AI 没有回复：{x}", {{"x", ""}}), 0), 0u);
}

TEST_F(Discussion, SecretsAreMaskedInTheReply) {
    const std::string secret = "q\"uote\\back-99";
    add_apikey_account("odd", "ODD_TOKEN", secret);
    scenario("reply the key is ${ODD_TOKEN}\nexit 1\n");  // the exit status is not looked at
    auto r = discuss("What key?");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "the key is ***");
    EXPECT_EQ(get_file(sheet_).find("back-99"), std::string::npos);
}

TEST_F(Discussion, SheetDecidedMeanwhile) {
    scenario("touch " + (root_ / "started").string() + "\nwait_file " + (root_ / "go").string() +
             "\nreply Too late, but here it is.\n");
    auto pending = std::async(std::launch::async, [&] { return discuss("Wait for me"); });
    while (!fs::exists(root_ / "started")) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(answer_sheet(root_, "confirm", "t-1-issue-7.md", "同意做", "").ok());
    put_file(root_ / "go", "");
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "Too late, but here it is.");
    EXPECT_EQ(r->not_recorded, tr("这张单子已经不在待处理的文件夹里了（已处理、移走或删掉）"));
    EXPECT_FALSE(fs::exists(sheet_)) << "the pending sheet must not be re-created";
    std::string done = get_file(root_ / "确认/已确认/t-1-issue-7.md");
    EXPECT_NE(done.find("Wait for me"), std::string::npos);
    EXPECT_EQ(done.find("Too late"), std::string::npos);
}

// The sheet leaves its folder while the agent works, or there is no room to
// write the reply: the reply comes back whole with the reason, the sheet is
// not made again, and the program's end says the reply on standard error.
TEST_F(Discussion, ReplyThatNoSheetTakesComesBackWithTheReason) {
    const std::string gone = tr("这张单子已经不在待处理的文件夹里了（已处理、移走或删掉）");
    const fs::path moved = root_ / "moved.md";
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string reason;
    };
    const Case cases[] = {
        {"decided", [&] { (void)answer_sheet(root_, "confirm", "t-1-issue-7.md", "同意做", ""); },
         gone},
        {"moved", [&] { fs::rename(sheet_, moved); }, gone},
        {"deleted", [&] { fs::remove(sheet_); }, gone},
    };
    const fs::path started = root_ / "started", go = root_ / "go";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(sheet_, "---\n任务: nightly\n---\nThe plan.\n");
        fs::remove(started);
        fs::remove(go);
        const std::string said = "Tagged v" + std::to_string(++n) + " and pushed it.";
        scenario("touch " + started.string() + "\nwait_file " + go.string() + "\nreply " + said +
                 "\n");
        auto pending = std::async(std::launch::async, [&] { return discuss("Ship it"); });
        while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
        c.act();
        put_file(go, "");
        auto r = pending.get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->text, said);
        EXPECT_EQ(r->not_recorded, c.reason);
        EXPECT_FALSE(path_exists(sheet_)) << "the sheet came back";
        EXPECT_NE(unrecorded_replies_text().find("\n" + said + "\n"), std::string::npos);
    }
    if (fs::exists(moved)) {
        EXPECT_EQ(get_file(moved).find("**AI**"), std::string::npos);
    }

    // At the end, each goes to standard error, with its sheet and reason.
    const fs::path err = root_ / "stderr";
    UniqueFd saved(::dup(STDERR_FILENO));
    UniqueFd file(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(saved.valid() && file.valid());
    ::dup2(file.get(), STDERR_FILENO);
    end_agents_at_exit(app_);
    ::dup2(saved.get(), STDERR_FILENO);
    EXITING = false;
    const std::string text = get_file(err);
    EXPECT_NE(text.find(" reply(ies) of the AI could not be recorded in their sheets:\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("--- 确认/待确认/t-1-issue-7.md (" + gone + ")\nTagged v2 and pushed it.\n"),
        std::string::npos)
        << text;
}

// The agent has replied but not yet exited when the program ends: its tree
// is ended, and the reply its thread takes from the output only then still
// reaches standard error, its sheet having gone meanwhile.
TEST_F(Discussion, ReplyGivenJustBeforeTheExitReachesStandardError) {
    const fs::path started = root_ / "started", moved = root_ / "moved.md";
    // Long enough that reading it from the output takes the thread a while.
    const std::string said = "Rolled back the release." + std::string(4 << 20, 'x');
    scenario("reply " + said + "\ntouch " + started.string() + "\nhang\n");
    auto pending = std::async(std::launch::async, [&] { return discuss("Undo it"); });
    while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
    fs::rename(sheet_, moved);

    const fs::path err = root_ / "stderr";
    UniqueFd saved(::dup(STDERR_FILENO));
    UniqueFd file(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(saved.valid() && file.valid());
    ::dup2(file.get(), STDERR_FILENO);
    EXITING = true;
    end_agents_at_exit(app_);
    ::dup2(saved.get(), STDERR_FILENO);
    EXITING = false;
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, said);
    EXPECT_NE(get_file(err).find("\n" + said + "\n"), std::string::npos)
        << get_file(err).substr(0, 300);
    EXPECT_FALSE(path_exists(sheet_)) << "the sheet came back";
}

TEST_F(Discussion, ReplyWithoutRoomInTheSheetsFolderComesBackWithTheReason) {
    const std::string before = get_file(sheet_);
    SmallFileSystem small(root_ / "确认/待确认");
    if (!small.error.empty()) GTEST_SKIP() << small.error;
    put_file(sheet_, before);
    const fs::path started = root_ / "started", go = root_ / "go";
    scenario("touch " + started.string() + "\nwait_file " + go.string() +
             "\nreply Released it; the notes are on the wiki.\n");
    auto pending = std::async(std::launch::async, [&] { return discuss("Release it"); });
    while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(small.fill());
    put_file(go, "");
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "Released it; the notes are on the wiki.");
    EXPECT_EQ(r->not_recorded, "No space left on device");
    const std::string text = get_file(sheet_);
    EXPECT_NE(text.find("）：Release it\n"), std::string::npos);
    EXPECT_EQ(text.find("**AI**"), std::string::npos);
    std::vector<std::string> names;
    list_dir(root_ / "确认/待确认", names);
    EXPECT_EQ(names.size(), 2u) << "the sheet and the filler, no temporary file";
}

TEST_F(Discussion, TimeLimitEndsTheAgentTree) {
    options_.minute = std::chrono::milliseconds(3);  // 60 minutes = 180 ms
    scenario("grandchild 300000 setsid\nhang\n");
    auto r = discuss("Take your time");
    EXPECT_EQ(r.error(), tr("AI 60 分钟没做完，先停了"));
    EXPECT_EQ(live_discussion_agents(), 0u);
    // TearDown checks that the agent and its grandchild are gone.
}

// The agent has answered and exited; what it left holds the pipes. The
// answer comes at once, and nothing it left is still running.
TEST_F(Discussion, AnswersOnceTheAgentHasExitedWhateverHoldsItsPipes) {
    for (const char* left :
         {"grandchild 300000 setsid", "escape 300000 pipes", "refork", "children 200"}) {
        SCOPED_TRACE(left);
        scenario(std::string(left) + "\nreply Done.\nexit 0\n");
        auto t0 = std::chrono::steady_clock::now();
        auto r = discuss("Quick one");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->text, "Done.");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
        EXPECT_TRUE(processes_in(root_).empty());
        EXPECT_TRUE(fs::is_empty(root_ / ".vantry/tmp")) << "the key folder went with the tree";
    }
}

TEST_F(Discussion, RunsBesideATaskRun) {
    scenario("say busy\nhang\n");
    std::thread task_run([&] { run(task()); });
    while (steps().size() < 2) std::this_thread::sleep_for(5ms);
    pid_t task_agent = static_cast<pid_t>(*app_.lock()->child_pid);

    fs::path other = root_ / "other-scenario";
    put_file(other, "reply Still here.\n");
    ::setenv("FAKE_CLAUDE_SCENARIO", other.c_str(), 1);
    ::unsetenv("FAKE_CLAUDE_DUMP");
    auto r = discuss("Are you there?");
    EXPECT_TRUE(process_alive(task_agent)) << "the task run goes on";
    app_.stop_signal->notify_waiters();
    task_run.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "Still here.");
    EXPECT_EQ(steps().back().text, tr("已手动停止"));
}

TEST_F(Discussion, TaskRunKeepsItsKeyWhenADiscussionWithTheSameAccountEnds) {
    add_ssh_account(
        "deploy",
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
        "-----END OPENSSH PRIVATE KEY-----\n");
    const fs::path go = root_ / "go";
    scenario("say busy\nwait_file " + go.string() +
             "\ntool_output ${VANTRY_DEPLOY_KEY_FILE}\nresult 0 done\n");
    RunOutcome task_outcome;
    std::thread task_run([&] { task_outcome = run(task()); });
    while (steps().size() < 2) std::this_thread::sleep_for(5ms);

    fs::path other = root_ / "other-scenario";
    put_file(other, "reply Done with it.\n");
    ::setenv("FAKE_CLAUDE_SCENARIO", other.c_str(), 1);
    ::unsetenv("FAKE_CLAUDE_DUMP");
    auto r = discuss("Use the deploy key");
    ASSERT_TRUE(r.ok()) << r.error();
    // Only now does the task's agent read its key.
    put_file(go, "");
    task_run.join();
    EXPECT_EQ(task_outcome.status, "ok");
    std::string log = get_file(log_path());
    EXPECT_NE(log.find("\"content\":\"***\""), std::string::npos) << "the key was there, masked";
    EXPECT_EQ(log.find("\"content\":\"\""), std::string::npos) << "the key file was gone";
}

// Two long replies, each well within the output limit: the first is kept,
// the second would grow the sheet past the document bound: it is not written
// into the sheet but comes back whole with the reason; the sheet stays
// listed, whole, and can be decided.
TEST_F(Discussion, ReplyThatWouldPassTheDocumentBoundIsRefusedAndTheSheetStays) {
    const std::string long_reply(10 << 20, 'w');
    scenario("reply " + long_reply + "\n");
    auto first = discuss("Write it all out");
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string after_first = get_file(sheet_);
    EXPECT_NE(after_first.find("）：" + long_reply + "\n"), std::string::npos);

    auto second = discuss("Once more");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->text, long_reply) << "the reply still reaches the person";
    EXPECT_EQ(second->not_recorded,
              tr_args("写进去会让单子超过 {s}，所以没有写入", {{"s", "16 MiB"}}));
    const std::string after_second = get_file(sheet_);
    EXPECT_LE(after_second.size(), kMaxReadSize);
    EXPECT_EQ(after_second.find("**AI**", after_first.size()), std::string::npos)
        << "nothing of the second reply was appended";

    std::vector<Sheet> listed = load_sheets(root_, "confirm");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].too_large, 0u);
    EXPECT_NE(listed[0].body.find(long_reply), std::string::npos) << "shown whole";
    ASSERT_TRUE(answer_sheet(root_, "confirm", "t-1-issue-7.md", "同意做", ""));
    EXPECT_TRUE(load_sheets(root_, "confirm").empty());
    EXPECT_EQ(get_file(root_ / "确认/已确认/t-1-issue-7.md").size() > (10u << 20), true);
}

TEST_F(Discussion, FloodingAgentIsEndedPastTheOutputLimit) {
    options_.max_discussion_output = 1 << 20;
    scenario("grandchild 300000 setsid\nflood -1\n");
    auto r = discuss("Say everything");
    EXPECT_EQ(r.error(), tr("AI 输出超过 64 MiB，先停了"));
    EXPECT_EQ(live_discussion_agents(), 0u);
    EXPECT_TRUE(none_left_in(root_));
}

// Also an agent that keeps its keeper stopped has its tree ended, from the
// exit itself and within a bounded time.
TEST_F(Discussion, ExitEndsLiveDiscussionAgents) {
    // The agent stops its keeper only once the discussion has seen it start.
    const fs::path started = root_ / "started";
    for (const char* loose : {"", "restop_parent\n"}) {
        SCOPED_TRACE(loose);
        EXITING = false;
        fs::remove(started);
        fs::remove(dump() / "grandchild.pid");
        scenario("wait_file " + started.string() + "\n" + loose + "grandchild 300000\nhang\n");
        auto pending = std::async(std::launch::async, [&] { return discuss("Long one"); });
        while (live_discussion_agents() == 0) std::this_thread::sleep_for(5ms);
        put_file(started, "");
        // The grandchild, and the stopper when there is one.
        const size_t loose_ones = std::string(loose).empty() ? 1 : 2;
        for (int i = 0; i < 6000 && read_pids(dump() / "grandchild.pid").size() < loose_ones; ++i)
            std::this_thread::sleep_for(10ms);
        EXITING = true;
        const auto t0 = Clock::now();
        end_discussion_agents();
        // Bounded, where waiting on a stopped keeper would be for ever; the
        // limit is far above what ending the tree from here takes.
        EXPECT_LT(Clock::now() - t0, 120s);
        EXPECT_TRUE(none_left_in(root_));
        auto r = pending.get();
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(live_discussion_agents(), 0u);
    }
    // A discussion started after exit began has its agent ended at once.
    auto late = discuss("Too late");
    EXPECT_FALSE(late.ok());
}

// A keeper stopped before its first report holds the discussion for the
// grace and no longer: it answers that the agent could not be started, and
// nothing of it is left.
TEST_F(Discussion, KeeperStoppedBeforeItsFirstReportFailsTheDiscussion) {
    scenario("reply Never seen.\n");
    const KeeperStandIn stalling(stalling_keeper(root_), 500ms);
    auto r = discuss("Anyone there?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              tr_args("Claude Code 没能启动：它的看护进程 {n} 秒内没有回应，它启动的一切都已结束",
                      {{"n", "1"}}));
    EXPECT_EQ(live_discussion_agents(), 0u);
    EXPECT_TRUE(none_left_in(root_));
    EXPECT_EQ(get_file(sheet_).find("**AI**"), std::string::npos);
}

TEST(ProjectSection, FindsTheNotesOfAPrompt) {
    EXPECT_EQ(find_project_section("a\n# 项目说明\nb"), 1u);
    EXPECT_FALSE(find_project_section("a\n# 项目说明 \nb").has_value());
    EXPECT_EQ(project_notes_of("head\n# 项目说明\n\n## p\nx\n\n# 本次任务：t\nbody\n"),
              "\n# 项目说明\n\n## p\nx\n");
    EXPECT_EQ(project_notes_of("head\n# 项目说明\n\n## p\nx\n"), "\n# 项目说明\n\n## p\nx\n");
    EXPECT_EQ(project_notes_of("head\n# 本次任务：t\n"), "");
}

}  // namespace
}  // namespace hollin
