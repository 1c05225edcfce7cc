#include "run/run_output.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "platform/fd_io.h"

namespace hollin {
namespace {

// Gathered log bytes go to be written from this size on, and a buffer grown
// far past it (by a piece of an over-long line) is given back. Every hand-off
// between threads costs a wake-up, so the pieces handed on are large.
constexpr std::size_t kFlushAt = 256 * 1024;
constexpr std::size_t kKeepCapacity = 4 * kFlushAt;
// Gathered output goes to the handling thread from this size on.
constexpr std::size_t kHandOffAt = 256 * 1024;
constexpr std::size_t kKeepBatchCapacity = 4 * kHandOffAt;
// How many batches may wait for the handling thread.
constexpr std::size_t kWaiting = 4;

}  // namespace

int write_log(int fd, std::string_view data) {
    // A log that cannot be written does not stop the run: its steps still
    // reach the live view and the journal, and the run says what failed.
    if (fd < 0 || write_all_fd(fd, data)) return 0;
    return errno;
}

bool OutputDelivery::reusable() const {
    return log.capacity() <= kKeepCapacity;
}

void deliver_output(const App& app, std::uint64_t run_id, int log_fd, OutputDelivery& delivery,
                    std::atomic<int>* failed) {
    if (!delivery.log.empty()) {
        const int err = write_log(log_fd, delivery.log);
        int none = 0;
        if (err != 0 && failed) failed->compare_exchange_strong(none, err);
    }
    if (delivery.steps.empty()) return;
    auto state = app.lock();
    if (Run* run = find_run(state->runs, run_id)) {
        run->steps.append(delivery.steps.begin(), delivery.steps.end());
    }
}

OutputHandler::OutputHandler(const SecretMasker& masker, Deliver deliver)
    : masker_(masker),
      mask_detail_([&masker](std::string_view text) { return masker.mask(text); }),
      deliver_(std::move(deliver)) {
    for (const std::string& s : masker.secrets()) {
        longest_secret_ = std::max(longest_secret_, s.size());
    }
    out_.log.reserve(kFlushAt + kFlushAt / 2);
}

void OutputHandler::line(std::string_view line) {
    const std::size_t start = out_.log.size();
    const bool changed = masker_.mask_line_into(line, out_.log);
    out_.log += '\n';
    // A view into the gathered bytes: nothing is added to them while it is
    // in use.
    const std::string_view masked(out_.log.data() + start, out_.log.size() - start - 1);
    if (may_be_stream_event(masked)) {
        // Masking can in principle cut a character apart (a secret that is
        // not UTF-8 itself): a changed line is checked again.
        StreamEvent ev = changed ? parse_stream_line(masked, &mask_detail_)
                                 : parse_valid_stream_line(masked, &mask_detail_);
        for (Step& s : ev.steps) add_step(std::move(s));
        if (ev.result) {
            // Masked whole before it is cut: a secret cut in two would be
            // found by neither half.
            masker_.mask_in_place(ev.result->text);
            bound_text(ev.result->text);
            result_ = std::move(ev.result);
        }
    }
    if (out_.log.size() >= kFlushAt) flush();
}

// A secret may straddle two pieces, so whatever could still be the start of
// one, in any spelling, is carried over to the next piece before masking.
// The strings of a line that is never whole cannot be told apart: a secret
// spelled with foreign escapes is looked for as if the piece were all one
// string, and masked where it stands.
void OutputHandler::piece(std::string_view piece, bool ends_line) {
    std::string text = std::move(carry_);
    carry_.clear();
    text.append(piece);
    const auto spelled = masker_.foreign_spellings(text);
    std::size_t cut = text.size();
    if (!ends_line) {
        const std::size_t keep = std::min(
            text.size(),
            std::max(masker_.widest_spelling(), longest_secret_ ? longest_secret_ - 1 : 0));
        cut = text.size() - keep;
        for (std::size_t before = cut + 1; cut != before;) {
            before = cut;
            cut = SecretMasker::escape_floor(text, safe_cut(text, cut));
            for (const auto& [from, to] : spelled) {
                if (from < cut && to > cut) cut = from;
            }
        }
    }
    if (spelled.empty()) {
        masker_.mask_into(std::string_view(text).substr(0, cut), out_.log);
    } else {
        std::string chunk;
        std::size_t at = 0;
        for (const auto& [from, to] : spelled) {
            if (to > cut) break;
            chunk.append(text, at, from - at);
            chunk += "***";
            at = to;
        }
        chunk.append(text, at, cut - at);
        masker_.mask_into(chunk, out_.log);
    }
    carry_.assign(text, cut);
    if (ends_line) out_.log += '\n';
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
    masker_.mask_in_place(step.text);
    bound_text(step.text);
    append_step_line(out_.log, step);
    out_.steps.push_back(std::move(step));
}

void OutputHandler::flush() {
    if (out_.empty()) return;
    // The deliverer leaves `out_` cleared, with buffers fit to be reused.
    deliver_(out_);
}

void RunOutput::Batch::clear() {
    text.clear();
    entries.clear();
    steps.clear();
}

bool RunOutput::Batch::reusable() const {
    return text.capacity() <= kKeepBatchCapacity;
}

RunOutput::RunOutput(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd)
    : writing_([this, &app, run_id,
                log_fd](OutputDelivery& d) { deliver_output(app, run_id, log_fd, d, &log_error_); },
               "run-log"),
      handler_(masker, [this](OutputDelivery& d) { writing_.give(d); }),
      handling_([this](Batch& b) { handle(b); }, "run-output", kWaiting) {
    gathering_.text.reserve(kHandOffAt + kHandOffAt / 2);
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
    if (!gathering_.empty()) handling_.give(gathering_);
}

void RunOutput::flush() {
    hand_off();
    handling_.wait_idle();
    writing_.wait_idle();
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

}  // namespace hollin
