/*
 * Tests render_prompt against golden files and targeted fragments, and build_prompt against
 * render_prompt fed the same inputs. The sample task selects one project by id and one by name,
 * and its body contains a literal {task_id}. This lets the tests check selection by both keys and
 * confirm that only template placeholders are filled. render_prompt takes the acceptance switch
 * and the language rule as arguments. build_prompt instead reads ACCEPT_ON, the language set by
 * apply_lang and the workspace's projects, so that test restores both globals at its end.
 */
#include "run/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include <fstream>
#include <sstream>

#include "i18n/lang.h"
#include "i18n/messages.h"
#include "run/state.h"
#include "ws/projects.h"
#include "ws/workspace.h"

using namespace hollin;

namespace {

// Reads in binary so line endings compare exactly. A missing file fails the case and yields empty
// text.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(HOLLIN_SOURCE_DIR) + "/tests/unit/data/prompt/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kLangRule = "用中文写给人看的内容。";

// The body has surrounding blank lines and spaces that the rendered prompt is expected to trim.
PromptTask sample_task(std::string mode) {
    return PromptTask{"t-0a1b2c3d",
                      "巡检 GitHub issue",
                      std::move(mode),
                      {"p-00000001", "前端"},
                      "\n  每天看看 {task_id} 的 issue\n\n"};
}

// The spaces around 后端's body and at the end of its second line are absent from the expected
// output in ProjectSelection.
std::vector<PromptProject> sample_projects() {
    return {{"p-00000001", "后端", "  后端说明\n第二行  \n"},
            {"p-00000002", "前端", "\n前端 {task_id}\n"},
            {"p-00000003", "文档", "不选"}};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Four cases cover every combination of switch and mode; any wording change in the prompt means
// updating the matching file under tests/unit/data/prompt.
TEST(Prompt, GoldenTextsForSwitchAndMode) {
    struct Case {
        bool accept_on;
        const char* mode;
        const char* file;
    };
    for (const Case& c :
         {Case{true, "auto", "accept-on-auto.txt"}, Case{true, "confirm", "accept-on-confirm.txt"},
          Case{false, "auto", "accept-off-auto.txt"},
          Case{false, "confirm", "accept-off-confirm.txt"}}) {
        // All three projects are passed, but the task selects only p-00000001 and 前端.
        EXPECT_EQ(render_prompt(sample_task(c.mode), sample_projects(), c.accept_on, kLangRule),
                  golden(c.file))
            << c.file;
    }
}

TEST(Prompt, AcceptanceSwitchShapesTheRules) {
    const std::string off = render_prompt(sample_task("auto"), {}, false, kLangRule);
    // With the switch off, the acceptance section is absent, leaving three line feeds where it
    // would stand.
    EXPECT_TRUE(contains(off, "（界面上默认折叠）。\n\n\n每次运行先处理人的决定："));
    EXPECT_FALSE(contains(off, "验收单（C 类做完后）"));
    EXPECT_TRUE(contains(off, "做完在原平台回复和处理报告里把风险和怎么回滚写清楚"));
    EXPECT_FALSE(contains(off, "做完照常写验收单"));
    const std::string on = render_prompt(sample_task("auto"), {}, true, kLangRule);
    EXPECT_TRUE(
        contains(on, "验收单（C 类做完后）：\n- 写 验收/待验收/t-0a1b2c3d-<来源和编号>.md"));
    EXPECT_TRUE(contains(on, "最后「## 技术细节」。\n\n每次运行先处理人的决定："));
    EXPECT_TRUE(contains(on, "（或旧的「任务: 巡检 GitHub issue」）"));
    // Placeholders are all filled; the task body's own "{task_id}" stays.
    EXPECT_FALSE(contains(on.substr(0, on.find("# 本次任务")), "{"));
}

TEST(Prompt, ModeOtherThanAutoIsConfirm) {
    const std::string confirm = render_prompt(sample_task("confirm"), {}, true, kLangRule);
    // The mode comparison is exact: a different case, an empty value, other words or a trailing
    // space all render as confirm.
    for (const char* mode : {"AUTO", "", "全自动", "auto "}) {
        EXPECT_EQ(render_prompt(sample_task(mode), {}, true, kLangRule), confirm) << mode;
    }
    EXPECT_TRUE(contains(confirm, "D. 【本任务是「敏感的需人工确认」模式】"));
}

TEST(Prompt, ProjectSelection) {
    PromptTask task = sample_task("auto");
    const auto projects = sample_projects();
    task.projects = {"p-99999999", "不存在"};
    // A selection that matches no project omits the project section.
    EXPECT_FALSE(contains(render_prompt(task, projects, true, ""), "# 项目说明"));
    task.projects = {};
    // An empty selection includes every project in the given order, each body trimmed.
    const std::string all = render_prompt(task, projects, true, "");
    EXPECT_TRUE(contains(all,
                         "\n# 项目说明\n\n## 后端\n后端说明\n第二行\n\n## 前端\n前端 {task_id}\n"
                         "\n## 文档\n不选\n\n# 本次任务："));
    // With no projects at all, the section is omitted even though nothing is selected.
    EXPECT_FALSE(contains(render_prompt(task, {}, true, ""), "# 项目说明"));
    task.projects = {"文档", "p-00000003"};  // by name and by id: described once
    const std::string once = render_prompt(task, projects, true, "");
    // find equals rfind only when the heading occurs exactly once.
    EXPECT_EQ(once.find("## 文档"), once.rfind("## 文档"));
    EXPECT_FALSE(contains(once, "## 后端"));
}

TEST(Prompt, EmptyBodyEndsWithTheTaskHeading) {
    PromptTask task = sample_task("auto");
    // A body of whitespace only leaves the text ending at the task heading followed by a blank
    // line.
    task.body = " \n\t";
    const std::string text = render_prompt(task, {}, false, "");
    const std::string tail = "# 本次任务：巡检 GitHub issue\n\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(Prompt, LanguageRuleIsTheThirdLine) {
    const std::string text = render_prompt(sample_task("auto"), {}, true, "Write in English.");
    // Finds the end of the second line, then the end of the third, and compares the text between
    // them.
    auto second_end = text.find('\n', text.find('\n') + 1);
    auto third_end = text.find('\n', second_end + 1);
    EXPECT_EQ(text.substr(second_end + 1, third_end - second_end - 1), "Write in English.");
}

namespace {

class TempWorkspace {
  public:
    // Each instance gets its own folder from the pid and a process-wide counter. The destructor
    // removes the folder and ignores errors.
    TempWorkspace() {
        static std::atomic<int> n{0};
        path_ = std::filesystem::temp_directory_path() /
                ("hollin-prompt-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(path_);
    }
    ~TempWorkspace() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

TEST(BuildPrompt, ReadsTheSwitchTheLanguageAndTheWorkspaceProjects) {
    TempWorkspace ws;
    ASSERT_TRUE(init_workspace(ws.path()));
    // Only the projects stored here: the sample project is removed first.
    for (const Project& p : load_projects(ws.path())) {
        auto file = find_project_file(ws.path(), p.id);
        ASSERT_TRUE(file);
        std::filesystem::remove(*file);
    }
    auto back = store_project(ws.path(), "", "后端", "后端说明");
    auto docs = store_project(ws.path(), "", "文档", "文档说明");
    ASSERT_TRUE(back && docs);
    Task task;
    task.id = "t-0a1b2c3d";
    task.name = "巡检";
    task.mode = "auto";
    task.projects = {*back};
    task.body = "看看";
    // build_prompt reads these globals, and the expected text uses the same rule through
    // prompt_lang_rule.
    apply_lang("en");
    ACCEPT_ON = false;
    const std::string text = build_prompt(ws.path(), task);
    const PromptTask plain{task.id, task.name, task.mode, task.projects, task.body};
    // Only the selected project's description is included, although two are stored.
    EXPECT_EQ(text, render_prompt(plain, {{*back, "后端", "后端说明"}}, false, prompt_lang_rule()));
    EXPECT_FALSE(prompt_lang_rule().empty());
    ACCEPT_ON = true;
    EXPECT_EQ(build_prompt(ws.path(), task),
              render_prompt(plain, {{*back, "后端", "后端说明"}}, true, prompt_lang_rule()));
    // Resets the switch and the language to off and zh once the test is done.
    ACCEPT_ON = false;
    apply_lang("zh");
}
