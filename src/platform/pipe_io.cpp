#include "platform/pipe_io.h"

#include <errno.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include <algorithm>

namespace hollin {

bool valid_utf8(std::string_view text) {
    return utf8::is_valid(text.begin(), text.end());
}

LineReader::LineReader(UniqueFd fd, size_t max_line) : fd_(std::move(fd)), max_line_(max_line) {
    if (!fd_.valid())
        eof_ = true;
    else
        set_nonblocking(fd_.get());
}

bool LineReader::has_line() const {
    return pending_.find('\n', std::max(head_, scanned_)) != std::string::npos;
}

bool LineReader::ready() const {
    if (ended_) return false;
    if (eof_) return true;  // a last line, or the end itself
    return !discarding_ && (has_line() || over_long());
}

void LineReader::fill() {
    if (eof_) return;
    char buf[kBufferSize];
    ssize_t n;
    do {
        n = ::read(fd_.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // The end, or a read error, which ends the stream the same way.
        eof_ = true;
        fd_.reset();
        return;
    }
    if (discarding_) return;
    if (!has_line()) scanned_ = pending_.size();
    if (head_ > 0 && head_ >= pending_.size() / 2) {
        // Drop the lines already handed out before the buffer grows.
        pending_.erase(0, head_);
        scanned_ -= std::min(scanned_, head_);
        head_ = 0;
    }
    pending_.append(buf, static_cast<size_t>(n));
}

std::string LineReader::take_piece(size_t end, bool ends_line) {
    std::string text(pending_, head_, end - head_);
    head_ = std::min(end + (ends_line ? 1 : 0), pending_.size());
    pending_.erase(0, head_);
    head_ = scanned_ = 0;
    piece_ = true;
    piece_ends_line_ = ends_line;
    in_long_line_ = !ends_line;
    return text;
}

std::optional<std::string> LineReader::next() {
    piece_ = piece_ends_line_ = false;
    if (ended_) return std::nullopt;
    if (!discarding_) {
        size_t nl = pending_.find('\n', std::max(head_, scanned_));
        // The rest of an over-long line, or a line that has just become one.
        if (in_long_line_ || (nl == std::string::npos && over_long())) {
            if (nl != std::string::npos) return take_piece(nl, true);
            if (over_long()) return take_piece(pending_.size(), false);
            if (eof_ && head_ < pending_.size()) return take_piece(pending_.size(), true);
            if (eof_ && in_long_line_) {
                in_long_line_ = false;
                piece_ = piece_ends_line_ = true;
                return std::string();
            }
            if (!eof_) return std::nullopt;
        }
        std::string line;
        if (nl != std::string::npos) {
            size_t len = nl - head_;
            if (len > 0 && pending_[nl - 1] == '\r') --len;
            line.assign(pending_, head_, len);
            head_ = nl + 1;
            scanned_ = head_;
            if (head_ == pending_.size()) {
                pending_.clear();
                head_ = scanned_ = 0;
            }
        } else if (eof_ && head_ < pending_.size()) {
            line.assign(pending_, head_);
            pending_.clear();
            head_ = scanned_ = 0;
        } else if (eof_) {
            ended_ = true;
            return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (valid_utf8(line)) return line;
        discarding_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        head_ = scanned_ = 0;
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
