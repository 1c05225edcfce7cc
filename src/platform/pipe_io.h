#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace hollin {

// Splits what a child writes on one pipe into lines. A line ends at a line
// feed, which is removed together with a carriage return right before it; a
// last line without a line feed counts. Reads of up to 64 KiB (what a pipe
// holds) go straight into the line buffer and happen only when the caller
// says the descriptor is readable, so one reader never blocks.
//
// A line that is not valid UTF-8 ends the lines of this stream, but the
// reader keeps draining (and discarding) the pipe to its end: a writer that
// blocked on a full pipe would otherwise never finish.
//
// With a line limit, a line longer than the limit is not kept whole: it is
// handed out in pieces of at least the limit (piece() tells), not checked
// as UTF-8, so one endless line cannot exhaust memory.
class LineReader {
  public:
    static constexpr size_t kBufferSize = 65536;

    explicit LineReader(UniqueFd fd, size_t max_line = 0);

    int fd() const { return fd_.get(); }
    // False once the end of the stream has been handed out.
    bool open() const { return !ended_; }
    // True when next_view() has something to hand out without reading.
    bool ready() const;
    // Whether the poll should watch the descriptor.
    bool wants_read() const { return !eof_ && !ready(); }
    // True after an invalid line turned the stream into draining.
    bool discarding() const { return discarding_; }

    // One read of at most kBufferSize. Call when poll reports the descriptor
    // ready.
    void fill();

    // The next complete line, as a view into the reader's buffer that stays
    // valid until the next call of next_view() or fill(). Absent at
    // the end of the stream (open() is then false) or when the line was not
    // valid UTF-8 (the stream then drains).
    std::optional<std::string_view> next_view();

    // Whether the text next_view() handed out last is a piece of an over-long
    // line, and whether that piece ended its line.
    bool piece() const { return piece_; }
    bool piece_ends_line() const { return piece_ends_line_; }

  private:
    static constexpr size_t npos = std::string_view::npos;

    size_t line_end() const;
    bool over_long() const { return max_line_ > 0 && end_ - head_ >= max_line_; }
    std::string_view take_piece(size_t end, bool ends_line);
    std::string_view text(size_t from, size_t to) const {
        return std::string_view(buf_.get() + from, to - from);
    }
    void make_room();

    UniqueFd fd_;
    // buf_[head_, end_) holds what was read and not yet handed out.
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t head_ = 0;
    size_t end_ = 0;
    // Before scanned_ no line feed follows head_; nl_, when not npos, is the
    // first line feed at or after head_.
    mutable size_t scanned_ = 0;
    mutable size_t nl_ = npos;
    bool eof_ = false;
    bool ended_ = false;
    bool discarding_ = false;
    size_t max_line_ = 0;
    bool in_long_line_ = false;
    bool piece_ = false;
    bool piece_ends_line_ = false;
};

// Writes a text to a child's standard input without ever blocking: the caller
// calls write_some() whenever poll reports the pipe writable. The pipe is
// closed when everything has been written or the reader has gone.
class PipeWriter {
  public:
    PipeWriter(UniqueFd fd, std::string data);

    int fd() const { return fd_.get(); }
    bool done() const { return !fd_.valid(); }
    void write_some();
    void close() { fd_.reset(); }

  private:
    UniqueFd fd_;
    std::string data_;
    size_t offset_ = 0;
};

}  // namespace hollin
