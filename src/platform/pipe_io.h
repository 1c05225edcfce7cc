#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace hollin {

// Splits what a child writes on one pipe into lines. A line ends at a line
// feed, which is removed together with a carriage return right before it; a
// last line without a line feed counts. Reads go through an 8 KiB buffer and
// happen only when the caller says the descriptor is readable, so one reader
// never blocks.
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
    static constexpr size_t kBufferSize = 8192;

    explicit LineReader(UniqueFd fd, size_t max_line = 0);

    int fd() const { return fd_.get(); }
    // False once the end of the stream has been handed out.
    bool open() const { return !ended_; }
    // True when next() has something to hand out without reading.
    bool ready() const;
    // Whether the poll should watch the descriptor.
    bool wants_read() const { return !eof_ && !ready(); }
    // True after an invalid line turned the stream into draining.
    bool discarding() const { return discarding_; }

    // One read of at most 8 KiB. Call when poll reports the descriptor ready.
    void fill();

    // The next complete line. Absent at the end of the stream (open() is then
    // false) or when the line was not valid UTF-8 (the stream then drains).
    std::optional<std::string> next();

    // Whether the text next() handed out last is a piece of an over-long
    // line, and whether that piece ended its line.
    bool piece() const { return piece_; }
    bool piece_ends_line() const { return piece_ends_line_; }

  private:
    bool has_line() const;
    bool over_long() const { return max_line_ > 0 && pending_.size() - head_ >= max_line_; }
    std::string take_piece(size_t end, bool ends_line);

    UniqueFd fd_;
    std::string pending_;
    size_t head_ = 0;     // start of the first line not yet handed out
    size_t scanned_ = 0;  // pending_ before this holds no line feed after head_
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

bool valid_utf8(std::string_view text);

}  // namespace hollin
