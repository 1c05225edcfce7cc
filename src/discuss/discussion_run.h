#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "run/state.h"
#include "run/task_run.h"

namespace hollin {

// The agent's reply to one message, and why it is not in the sheet (empty
// when it is): the agent may have acted, so a reply the sheet could not
// take is still the person's to read.
struct DiscussionReply {
    std::string text;
    std::string not_recorded;
};

// One exchange about a pending sheet: records the person's message in the
// sheet, runs the agent once (at most 60 minutes) on a prompt pointing it at
// the sheet, records the agent's reply while the sheet is still pending and
// returns the reply. Blocks for as long as the agent runs; call it on its own
// thread. Runs beside task runs and other discussions.
Result<DiscussionReply> run_discussion(const App& app, std::string_view kind, std::string_view file,
                                       std::string_view message, const RunOptions& options = {});

// The replies of this run of the program that no sheet took, as standard
// error says them when the program ends (each from the moment the agent
// gave it until its sheet took it); empty when there are none. Waits up to
// `wait` for discussions whose agent has ended to keep or record its reply.
std::string unrecorded_replies_text(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The byte position of the first "\n# 项目说明\n" in the text.
std::optional<std::size_t> find_project_section(std::string_view text);

// The project notes of a run prompt: from its project section up to the task
// section (or the end); empty when it has none.
std::string project_notes_of(std::string_view prompt);

// Ends the process trees of every discussion agent still running, within
// keeper_grace() and a little more. Called at exit, after EXITING is set
// (agents started later are ended at once): agents with bypassed
// permissions must not outlive the program.
void end_discussion_agents();

// The trees of the discussion agents running now.
std::vector<AgentTree> discussion_agents();

// How many discussion agents are running now.
std::size_t live_discussion_agents();

}  // namespace hollin
