#include "run/run_events.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

namespace hollin {
namespace {

enum Branch { kOut = 0, kErr = 1, kDeadline = 2, kStop = 3 };

bool stop_fired(const StopCheck& stop) {
    return stop.fired && stop.fired();
}

// The branch's event when it is ready; absent otherwise. A stream line that
// turned out not to be UTF-8 is no event: the stream just drains on.
std::optional<RunEvent> check(RunStreams& s, int branch) {
    switch (branch) {
        case kOut:
        case kErr: {
            LineReader& r = branch == kOut ? s.out : s.err;
            if (!r.open() || !r.ready()) return std::nullopt;
            if (auto line = r.next_view()) {
                return RunEvent{branch == kOut ? RunEventKind::out_line : RunEventKind::err_line,
                                *line, r.piece(), r.piece_ends_line()};
            }
            if (!r.open()) {
                return RunEvent{branch == kOut ? RunEventKind::out_end : RunEventKind::err_end, {}};
            }
            return std::nullopt;
        }
        case kDeadline:
            if (Clock::now() >= s.deadline) return RunEvent{RunEventKind::deadline, {}};
            return std::nullopt;
        default:
            if (stop_fired(s.stop)) return RunEvent{RunEventKind::stop, {}};
            return std::nullopt;
    }
}

int poll_timeout(const RunStreams& s) {
    auto now = Clock::now();
    if (now >= s.deadline) return 0;
    auto cap = s.stop.fd >= 0 ? std::chrono::milliseconds(60'000) : kStopRecheck;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(s.deadline - now);
    return static_cast<int>(std::min(left, cap).count());
}

// Blocks until a descriptor can make progress or the time is up, then makes
// that progress (one read per readable stream, prompt bytes written).
void wait_and_progress(RunStreams& s) {
    pollfd fds[4];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (s.out.wants_read()) out_i = static_cast<int>(n), fds[n++] = {s.out.fd(), POLLIN, 0};
    if (s.err.wants_read()) err_i = static_cast<int>(n), fds[n++] = {s.err.fd(), POLLIN, 0};
    if (!s.prompt.done()) in_i = static_cast<int>(n), fds[n++] = {s.prompt.fd(), POLLOUT, 0};
    if (s.stop.fd >= 0) fds[n++] = {s.stop.fd, POLLIN, 0};
    int r = ::poll(fds, n, poll_timeout(s));
    if (r <= 0) return;  // time is up, or EINTR: the caller looks again
    if (out_i >= 0 && fds[out_i].revents) s.out.fill();
    if (err_i >= 0 && fds[err_i].revents) s.err.fill();
    if (in_i >= 0 && fds[in_i].revents) {
        if (fds[in_i].revents & (POLLERR | POLLHUP | POLLNVAL))
            s.prompt.close();
        else
            s.prompt.write_some();
    }
}

}  // namespace

RunEvent poll_run_events(RunStreams& s, std::mt19937& rng,
                         const std::function<void()>& before_wait) {
    std::uniform_int_distribution<int> pick(0, 3);
    for (;;) {
        int start = pick(rng);
        for (int i = 0; i < 4; ++i) {
            if (auto ev = check(s, (start + i) % 4)) return std::move(*ev);
        }
        if (before_wait) before_wait();
        wait_and_progress(s);
    }
}

}  // namespace hollin
