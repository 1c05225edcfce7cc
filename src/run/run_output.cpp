#include "run/run_output.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/fd_io.h"

namespace hollin {
namespace {

// Gathered log bytes are written from this size on, and a buffer grown far
// past it (by a piece of an over-long line) is given back.
constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::size_t kKeepCapacity = 4 * kFlushAt;
// Gathered output goes to the handling thread from this size on.
constexpr std::size_t kHandOffAt = 256 * 1024;
constexpr std::size_t kKeepBatchCapacity = 4 * kHandOffAt;

}  // namespace

void write_log(int fd, std::string_view data) {
    // A log that cannot be written does not stop the run: its steps still
    // reach the live view and the journal.
    if (fd >= 0) (void)write_all_fd(fd, data);
}

OutputHandler::OutputHandler(const App& app, std::uint64_t run_id, const SecretMasker& masker,
                             int log_fd)
    : app_(app), run_id_(run_id), masker_(masker), log_fd_(log_fd) {
    for (const std::string& s : masker.secrets()) {
        longest_secret_ = std::max(longest_secret_, s.size());
    }
    log_.reserve(kFlushAt + kFlushAt / 2);
}

void OutputHandler::line(std::string_view line) {
    const std::size_t start = log_.size();
    const bool changed = masker_.mask_into(line, log_);
    log_ += '\n';
    // A view into the gathered bytes: nothing is added to them while it is
    // in use.
    const std::string_view masked(log_.data() + start, log_.size() - start - 1);
    if (may_be_stream_event(masked)) {
        // Masking can in principle cut a character apart (a secret that is
        // not UTF-8 itself): a changed line is checked again.
        StreamEvent ev = changed ? parse_stream_line(masked) : parse_valid_stream_line(masked);
        for (Step& s : ev.steps) add_step(std::move(s));
        if (ev.result) result_ = std::move(ev.result);
    }
    if (log_.size() >= kFlushAt) flush();
}

// A secret may straddle two pieces, so whatever could still be the start of
// one is carried over to the next piece before masking.
void OutputHandler::piece(std::string_view piece, bool ends_line) {
    std::string text = std::move(carry_);
    carry_.clear();
    text.append(piece);
    if (ends_line) {
        masker_.mask_into(text, log_);
        log_ += '\n';
    } else {
        const std::size_t keep = std::min(text.size(), longest_secret_ ? longest_secret_ - 1 : 0);
        const std::size_t cut = safe_cut(text, text.size() - keep);
        masker_.mask_into(std::string_view(text).substr(0, cut), log_);
        carry_.assign(text, cut);
    }
    flush();
}

// Moves the cut back to the start of any secret that crosses it.
std::size_t OutputHandler::safe_cut(std::string_view text, std::size_t cut) const {
    for (bool moved = true; moved && cut > 0;) {
        moved = false;
        for (const std::string& s : masker_.secrets()) {
            if (s.empty()) continue;
            std::size_t from = cut >= s.size() ? cut - s.size() + 1 : 0;
            std::size_t pos = text.find(s, from);
            if (pos != std::string_view::npos && pos < cut && pos + s.size() > cut) {
                cut = pos;
                moved = true;
            }
        }
    }
    return cut;
}

void OutputHandler::step(Step step) {
    add_step(std::move(step));
}

void OutputHandler::add_step(Step&& step) {
    // Secrets are masked in the raw line and again in every decoded text: an
    // escape sequence in the line can hide a secret from the first pass.
    step.text = masker_.mask(step.text);
    log_ += kStepMarker;
    append_step_json(log_, step);
    log_ += '\n';
    steps_.push_back(std::move(step));
}

void OutputHandler::flush() {
    if (!log_.empty()) {
        write_log(log_fd_, log_);
        log_.clear();
        if (log_.capacity() > kKeepCapacity) {
            std::string().swap(log_);
            log_.reserve(kFlushAt + kFlushAt / 2);
        }
    }
    if (!steps_.empty()) publish_steps();
}

void OutputHandler::publish_steps() {
    {
        auto state = app_.lock();
        // The run in progress is the newest one: found at once from the end.
        for (auto it = state->runs.rbegin(); it != state->runs.rend(); ++it) {
            if (it->id == run_id_) {
                it->steps.insert(it->steps.end(), std::make_move_iterator(steps_.begin()),
                                 std::make_move_iterator(steps_.end()));
                break;
            }
        }
    }
    steps_.clear();
}

void RunOutput::Batch::clear() {
    text.clear();
    entries.clear();
    steps.clear();
}

RunOutput::RunOutput(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd)
    : handler_(app, run_id, masker, log_fd) {
    gathering_.text.reserve(kHandOffAt + kHandOffAt / 2);
    try {
        thread_ = std::thread([this] { run_thread(); });
        // Named, so the output's share shows apart in top and profiles.
        ::pthread_setname_np(thread_.native_handle(), "run-output");
    } catch (const std::system_error&) {
        // No thread to be had: the output is then handled as it is handed
        // off, on the caller's thread.
    }
}

RunOutput::~RunOutput() {
    flush();
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RunOutput::line(std::string_view line) {
    gathering_.text.append(line);
    gathering_.entries.push_back({Kind::line, line.size()});
    if (gathering_.text.size() >= kHandOffAt) hand_off();
}

void RunOutput::piece(std::string_view piece, bool ends_line) {
    gathering_.text.append(piece);
    gathering_.entries.push_back({ends_line ? Kind::piece_end : Kind::piece, piece.size()});
    // A piece is as long as a whole batch or longer.
    hand_off();
}

void RunOutput::step(Step step) {
    gathering_.steps.push_back(std::move(step));
    gathering_.entries.push_back({Kind::step, 0});
}

void RunOutput::hand_off() {
    if (gathering_.empty()) return;
    if (!thread_.joinable()) {
        handle(gathering_);
        gathering_.clear();
        return;
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queued_; });
        queued_ = std::move(gathering_);
        // The buffers of a batch handled before serve again, so a long run
        // gathers without allocating.
        gathering_ = std::move(spare_);
        spare_ = Batch();
    }
    gathering_.clear();
    changed_.notify_all();
}

void RunOutput::flush() {
    hand_off();
    if (thread_.joinable()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queued_ && !busy_; });
    }
    result_ = handler_.result();
}

void RunOutput::handle(Batch& batch) {
    std::size_t at = 0, step = 0;
    for (const Entry& e : batch.entries) {
        const std::string_view text(batch.text.data() + at, e.size);
        at += e.size;
        switch (e.kind) {
            case Kind::line:
                handler_.line(text);
                break;
            case Kind::piece:
            case Kind::piece_end:
                handler_.piece(text, e.kind == Kind::piece_end);
                break;
            case Kind::step:
                handler_.step(std::move(batch.steps[step++]));
                break;
        }
    }
    handler_.flush();
}

void RunOutput::run_thread() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return queued_ || stopping_; });
            if (!queued_) return;
            batch = std::move(*queued_);
            queued_.reset();
            busy_ = true;
        }
        changed_.notify_all();
        try {
            handle(batch);
        } catch (...) {
            // Out of memory while handling: that batch is lost to the log
            // and the live run, but the run goes on and ends as the agent
            // does, and nothing may leave this thread.
        }
        batch.clear();
        // A batch grown far past the usual size by a piece of an over-long
        // line is not kept.
        if (batch.text.capacity() > kKeepBatchCapacity) batch = Batch();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            spare_ = std::move(batch);
        }
        changed_.notify_all();
    }
}

}  // namespace hollin
