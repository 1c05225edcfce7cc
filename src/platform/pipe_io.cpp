#include "platform/pipe_io.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace hollin {

LineReader::LineReader(UniqueFd fd, size_t max_line) : fd_(std::move(fd)), max_line_(max_line) {
    if (!fd_.valid())
        eof_ = true;
    else
        set_nonblocking(fd_.get());
}

size_t LineReader::line_end() const {
    if (nl_ != npos && nl_ >= head_) return nl_;
    const size_t from = std::max(head_, scanned_);
    const void* at = from < end_ ? std::memchr(buf_.get() + from, '\n', end_ - from) : nullptr;
    if (at == nullptr) {
        scanned_ = end_;
        nl_ = npos;
        return npos;
    }
    nl_ = static_cast<size_t>(static_cast<const char*>(at) - buf_.get());
    scanned_ = nl_;
    return nl_;
}

bool LineReader::ready() const {
    if (ended_) return false;
    if (eof_) return true;  // a last line, or the end itself
    return !discarding_ && (line_end() != npos || over_long());
}

// Moves what is still to be handed out to the front, and grows the buffer
// only when a whole read would not fit behind it.
void LineReader::make_room() {
    if (head_ > 0 && (head_ == end_ || head_ >= end_ / 2 || cap_ - end_ < kBufferSize)) {
        std::memmove(buf_.get(), buf_.get() + head_, end_ - head_);
        end_ -= head_;
        scanned_ -= std::min(scanned_, head_);
        nl_ = npos;
        head_ = 0;
    }
    if (cap_ - end_ >= kBufferSize) return;
    const size_t cap = std::max(2 * cap_, end_ + kBufferSize);
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = cap;
}

void LineReader::fill() {
    if (eof_) return;
    make_room();
    ssize_t n;
    do {
        n = ::read(fd_.get(), buf_.get() + end_, kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // The end, or a read error, which ends the stream the same way.
        eof_ = true;
        fd_.reset();
        return;
    }
    if (!discarding_) end_ += static_cast<size_t>(n);
}

std::string_view LineReader::take_piece(size_t end, bool ends_line) {
    std::string_view piece = text(head_, end);
    head_ = std::min(end + (ends_line ? 1 : 0), end_);
    piece_ = true;
    piece_ends_line_ = ends_line;
    in_long_line_ = !ends_line;
    return piece;
}

std::optional<std::string_view> LineReader::next_view() {
    piece_ = piece_ends_line_ = false;
    if (ended_) return std::nullopt;
    if (!discarding_) {
        const size_t nl = line_end();
        // The rest of an over-long line, or a line that has just become one.
        if (in_long_line_ || (nl == npos && over_long())) {
            if (nl != npos) return take_piece(nl, true);
            if (over_long()) return take_piece(end_, false);
            if (eof_ && head_ < end_) return take_piece(end_, true);
            if (eof_ && in_long_line_) {
                in_long_line_ = false;
                piece_ = piece_ends_line_ = true;
                return std::string_view();
            }
            if (!eof_) return std::nullopt;
        }
        std::string_view line;
        if (nl != npos) {
            size_t len = nl - head_;
            if (len > 0 && buf_[nl - 1] == '\r') --len;
            line = text(head_, head_ + len);
            head_ = nl + 1;
        } else if (eof_ && head_ < end_) {
            line = text(head_, end_);
            head_ = end_;
        } else if (eof_) {
            ended_ = true;
            return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (is_valid_utf8(line)) return line;
        // From here on the buffer only takes reads to throw away.
        discarding_ = true;
        if (cap_ > kBufferSize) {
            buf_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
            cap_ = kBufferSize;
        }
        head_ = end_ = scanned_ = 0;
        nl_ = npos;
    }
    if (eof_) ended_ = true;
    return std::nullopt;
}

PipeWriter::PipeWriter(UniqueFd fd, std::string data) : fd_(std::move(fd)), data_(std::move(data)) {
    if (fd_.valid()) set_nonblocking(fd_.get());
    if (data_.empty()) fd_.reset();
}

void PipeWriter::write_some() {
    while (fd_.valid() && offset_ < data_.size()) {
        ssize_t n = ::write(fd_.get(), data_.data() + offset_, data_.size() - offset_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The reader has gone (EPIPE) or the pipe failed: nothing more
            // can be delivered, and the run goes on without it.
            fd_.reset();
            return;
        }
        offset_ += static_cast<size_t>(n);
    }
    fd_.reset();
}

}  // namespace hollin
