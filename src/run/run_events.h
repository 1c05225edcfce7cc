#pragma once
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "platform/pipe_io.h"
#include "platform/process.h"

namespace hollin {

// How the output loop learns of a stop request: `fired` tells whether one
// came, `fd` (when not -1) becomes readable when one comes, so the wait wakes
// at once. Without a descriptor the wait looks again every kStopRecheck.
struct StopCheck {
    std::function<bool()> fired;
    int fd = -1;
};

inline constexpr std::chrono::milliseconds kStopRecheck{50};

// The agent's side of one run as the output loop sees it: its two output
// streams, the prompt still being written to its input, the deadline and the
// stop request.
struct RunStreams {
    LineReader out;
    LineReader err;
    PipeWriter prompt;
    Clock::time_point deadline;
    StopCheck stop;
};

enum class RunEventKind { out_line, out_end, err_line, err_end, deadline, stop };

struct RunEvent {
    RunEventKind kind;
    // For out_line and err_line: a view into the stream's reader, valid until
    // the next poll_run_events call.
    std::string_view line;
    // The line is a piece of an over-long line (LineReader), and whether
    // the piece ends that line.
    bool piece = false;
    bool piece_ends_line = false;
};

// Waits for the first of: the next standard output line, the next standard
// error line (each only while its stream is open), the deadline, the stop
// request. When several are ready, the branch checked first is picked at
// random, so a flooding stream starves neither the deadline nor the stop, nor
// they the output. The prompt is written on the way whenever the agent takes
// it. Half-read lines stay buffered for the next call. `before_wait`, when
// given, is called each time the call is about to block.
RunEvent poll_run_events(RunStreams& s, std::mt19937& rng,
                         const std::function<void()>& before_wait = nullptr);

}  // namespace hollin
