// Results far longer than anyone reads: the run history holds them cut, so
// its replies stay small, and the memory they took is given back. (How quick
// the history is then is a figure of bench_perf, not a test.)
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/overview.h"
#include "app/run_listing.h"
#include "platform/json_record.h"
#include "platform/text.h"
#include "run/worker.h"
#include "run_fixture.h"
#include "test_util.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

bool is_cut_summary(const std::string& text) {
    return text.size() <= kMaxSummaryBytes && text.ends_with("…") && is_valid_utf8(text);
}

class HugeResults : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        // As the program sets it where it starts.
        map_large_allocations();
        ASSERT_TRUE(init_workspace(root_).ok());
        commands_ = make_commands(app_, ShellServices{});
        task_id_ = add_task("huge");
        ASSERT_FALSE(task_id_.empty());
    }

    void run_once(const std::string& scenario_text) {
        scenario(scenario_text);
        ASSERT_TRUE(enqueue_task(app_, task_id_));
        ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    }

    // The reply text of a command, as the page gets it.
    std::string reply(const std::string& name, const Json& args = Json::object()) {
        auto it = commands_.find(name);
        EXPECT_NE(it, commands_.end()) << name;
        // Through text, as the page's payload arrives.
        Result<std::string> r = run_command_text(it->second, name, *parse_json_strict(args.dump()));
        EXPECT_TRUE(r.ok()) << name;
        return r.ok() ? *r : std::string();
    }

    CommandTable commands_;
    std::string task_id_;
    SilentNotifier notifier_;
};

TEST_F(HugeResults, ThreeResultsOf15MiBAreCutAndTheirMemoryIsGivenBack) {
    constexpr std::size_t kHuge = 15u << 20;
    run_once("result 0 small\n");  // the threads and buffers of a run exist
    const long before = status_kib("VmRSS");
    for (int i = 0; i < 3; ++i) run_once("long_result " + std::to_string(kHuge) + "\n");
    const long after = status_kib("VmRSS");

    std::vector<hollin::Run> runs = app_.lock()->runs;
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const hollin::Run& r = runs[i];
        EXPECT_EQ(r.status, "ok");
        EXPECT_TRUE(is_cut_summary(r.summary)) << r.summary.size();
        for (const Step& s : hollin::testing::held_steps(r.steps))
            EXPECT_LE(s.text.size(), kMaxSummaryBytes) << s.kind;
        EXPECT_EQ(hollin::testing::held_steps(r.steps).back().text, r.summary);
        // The whole result is in the log.
        EXPECT_GT(fs::file_size(r.log), kHuge);
    }
    for (const hollin::Run& r : load_runs(root_)) EXPECT_LE(r.summary.size(), kMaxSummaryBytes);
    EXPECT_LT(reply("list_runs", Json{{"limit", 200}}).size(), 4 * (kMaxSummaryBytes + 1024));
    EXPECT_LT(reply("list_tasks").size(), kMaxSummaryBytes + 4096);
    EXPECT_LT(reply("overview").size(), kMaxSummaryBytes + 4096);
    EXPECT_LT(after - before, 100 * 1024) << "KiB kept by three huge results";
}

TEST_F(HugeResults, LongSummariesInAJournalAreCutAsTheyAreRead) {
    // Forty rows of 1 MiB each, as another program or an older one wrote them.
    std::string journal;
    for (int i = 0; i < 40; ++i) {
        hollin::Run r;
        r.id = 1000 + i;
        r.task_id = task_id_;
        r.task = "huge";
        r.start = "2026-12-14T09:00:00+00:00";
        r.end = "2026-12-14T09:01:00+00:00";
        r.status = "ok";
        r.log = (root_ / ".vantry/logs/x.jsonl").string();
        // Three-byte characters, so that a cut at a byte count would split one.
        r.summary.clear();
        for (int k = 0; k < (1 << 20) / 3; ++k) r.summary += "完";
        journal += run_to_json(r) + "\n";
    }
    put_file(journal_path(root_), journal);
    std::vector<hollin::Run> loaded = load_runs(root_);
    ASSERT_EQ(loaded.size(), 40u);
    for (const hollin::Run& r : loaded) EXPECT_TRUE(is_cut_summary(r.summary));
    app_.lock()->runs = std::move(loaded);
    EXPECT_LT(reply("list_runs", Json{{"limit", 200}}).size(), 40 * (kMaxSummaryBytes + 1024));
    EXPECT_LT(reply("overview").size(), kMaxSummaryBytes + 4096);
}

TEST(SummaryBound, CutAtACharacterBoundaryEndingInAnEllipsis) {
    const std::string ascii(kMaxSummaryBytes * 2, 'a');
    std::string wide;
    while (wide.size() < kMaxSummaryBytes * 2) wide += "完";
    std::string four;
    while (four.size() < kMaxSummaryBytes * 2) four += "\xF0\x9F\x98\x80";  // U+1F600
    const std::string fits(kMaxSummaryBytes, 'b');
    for (const std::string& text : {ascii, wide, four, "a" + wide, "ab" + four}) {
        std::string cut = text;
        bound_text(cut);
        EXPECT_TRUE(is_cut_summary(cut)) << cut.size();
        EXPECT_GE(cut.size(), kMaxSummaryBytes - 8);
        const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
        EXPECT_TRUE(text.starts_with(kept));
    }
    std::string same = fits;
    bound_text(same);
    EXPECT_EQ(same, fits);
}

}  // namespace
}  // namespace hollin
