/*
 * Builds the workspace the refresh benchmarks read, in a fixed order: projects, then tasks that
 * each name one stored project, then pending sheets that each name a stored task, then a journal
 * of runs over those tasks. The order is needed because each later step picks ids gathered by the
 * step before it. sample_run supplies the journal's lines.
 */
#pragma once
// The workspace the refresh benchmarks measure, seeded the same way by each.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/journal.h"
#include "ws/projects.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace bench {

namespace fs = std::filesystem;
using hollin::Run;

// One finished run of the journal, the i-th of a seeded history.
inline Run sample_run(const fs::path& root, int i, const std::string& task_id,
                      const std::string& task) {
    Run r;
    // Each run's id is a fixed base plus i, so ids within one seeding are distinct and rising.
    r.id = 1700000000000ull + static_cast<unsigned long long>(i);
    r.task_id = task_id;
    r.task = task;
    r.start = "2026-03-14T08:00:00+01:00";
    r.end = "2026-03-14T08:05:00+01:00";
    // Runs whose index is divisible by 7 (0, 7, 14, ...) are failed; all others are ok.
    r.status = i % 7 ? "ok" : "failed";
    r.summary = "做完了，改了三个文件，测试都过了。";
    // Every run points at the same log path under the workspace; seeding writes no log there.
    r.log = (root / ".vantry/logs/x.jsonl").string();
    return r;
}

// A workspace of `scale` times 200 tasks, 300 pending sheets, 50 projects and
// a 1000-run journal.
inline void seed_workspace(const fs::path& root, int scale) {
    (void)hollin::init_workspace(root);
    // Only ids that store_project actually returned are kept; tasks pick from them round-robin.
    std::vector<std::string> project_ids;
    for (int i = 0; i < 50 * scale; ++i) {
        auto id =
            hollin::store_project(root, "", "项目" + std::to_string(i),
                                  "代码在 /src/p" + std::to_string(i) + "，测试跑 make test。\n");
        if (id) project_ids.push_back(*id);
    }
    std::vector<std::string> task_ids;
    for (int i = 0; i < 200 * scale; ++i) {
        hollin::Task t;
        t.name = "任务" + std::to_string(i);
        t.schedule = i % 2 ? "每 30 分钟" : "工作日 每天 09:30";
        // Task i names project i mod the stored count: with 50 projects, task 57 names the eighth.
        t.projects = {project_ids[i % project_ids.size()]};
        t.body = std::string(400, 'x') + "\n检查仓库，修好失败的测试。\n";
        auto id = hollin::store_task(root, t);
        if (id) task_ids.push_back(*id);
    }
    for (int i = 0; i < 300 * scale; ++i) {
        // Odd sheets go to the first folder named here and even ones to the second, so 300 sheets
        // split 150 and 150.
        std::string kind_dir = i % 2 ? "确认/待确认" : "验收/待验收";
        std::ofstream(root / kind_dir / ("单子" + std::to_string(i) + ".md"))
            << "---\n任务: " << task_ids[i % task_ids.size()] << "\n标题: 第 " << i
            << " 张\n选项: [同意做, 不做]\n建议: 同意做\n---\n"
            << std::string(600, 'y') << "\n";
    }
    // The journal is written directly, one JSON line per run, replacing any file at that path; run
    // i names task i mod the task count and uses that same index in the task name.
    std::ofstream journal(hollin::journal_path(root));
    for (int i = 0; i < 1000 * scale; ++i) {
        journal << hollin::run_to_json(sample_run(root, i, task_ids[i % task_ids.size()],
                                                  "任务" + std::to_string(i % task_ids.size())))
                << "\n";
    }
}

}  // namespace bench
