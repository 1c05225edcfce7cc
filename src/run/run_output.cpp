#include "run/run_output.h"

#include <algorithm>
#include <iterator>

#include "platform/fd_io.h"

namespace hollin {
namespace {

// Gathered log bytes are written from this size on, and a buffer grown far
// past it (by a piece of an over-long line) is given back.
constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::size_t kKeepCapacity = 4 * kFlushAt;

}  // namespace

void write_log(int fd, std::string_view data) {
    // A log that cannot be written does not stop the run: its steps still
    // reach the live view and the journal.
    if (fd >= 0) (void)write_all_fd(fd, data);
}

RunOutput::RunOutput(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd)
    : app_(app), run_id_(run_id), masker_(masker), log_fd_(log_fd) {
    for (const std::string& s : masker.secrets()) {
        longest_secret_ = std::max(longest_secret_, s.size());
    }
    log_.reserve(kFlushAt + kFlushAt / 2);
}

void RunOutput::line(std::string_view line) {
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
void RunOutput::piece(std::string_view piece, bool ends_line) {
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
std::size_t RunOutput::safe_cut(std::string_view text, std::size_t cut) const {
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

void RunOutput::step(Step step) {
    add_step(std::move(step));
}

void RunOutput::add_step(Step&& step) {
    // Secrets are masked in the raw line and again in every decoded text: an
    // escape sequence in the line can hide a secret from the first pass.
    step.text = masker_.mask(step.text);
    log_ += kStepMarker;
    log_ += step_to_json(step);
    log_ += '\n';
    steps_.push_back(std::move(step));
}

void RunOutput::flush() {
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

void RunOutput::publish_steps() {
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

}  // namespace hollin
