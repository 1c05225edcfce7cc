#include "run/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <sstream>

#include <utf8cpp/utf8.h>

#include "platform/fs.h"
#include "platform/json_record.h"
#include "platform/json_write.h"
#include "platform/unique_fd.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

Error wrong_type(std::string_view key, std::string_view expected) {
    return fail("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string valid_utf8(std::string_view text) {
    if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
    std::string out;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

// Reads exactly data.size() bytes at `offset`; false on an error or a file
// that shrank meanwhile.
bool read_at(int fd, std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            ::pread(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One journal line (CR LF or LF already cut off): a run when it is valid
// UTF-8 and reads as one. Each line is checked on its own, so one damaged
// line costs only itself.
std::optional<Run> run_of_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return std::nullopt;
    auto run = parse_run_line(line);
    if (!run) return std::nullopt;
    return std::move(*run);
}

}  // namespace

void bound_text(std::string& text) {
    if (text.size() <= kMaxSummaryBytes) return;
    constexpr std::string_view kEllipsis = "…";
    std::size_t cut = kMaxSummaryBytes - kEllipsis.size();
    // Back to the first byte of the character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += kEllipsis;
    text.shrink_to_fit();
}

Run without_steps(const Run& run) {
    Run copy;
    copy.id = run.id;
    copy.task_id = run.task_id;
    copy.task = run.task;
    copy.start = run.start;
    copy.end = run.end;
    copy.status = run.status;
    copy.summary = run.summary;
    copy.log = run.log;
    return copy;
}

std::string run_to_json(const Run& run) {
    Json j = Json::object();
    j["id"] = run.id;
    j["task_id"] = run.task_id;
    j["task"] = run.task;
    j["start"] = run.start;
    j["end"] = run.end ? Json(*run.end) : Json(nullptr);
    j["status"] = run.status;
    j["summary"] = run.summary;
    j["log"] = run.log;
    return dump_compact(j);
}

void append_step_json(std::string& out, const Step& step) {
    // Every agent line gives steps: written directly, without a document.
    out += '{';
    append_json_key(out, "t");
    append_json_string(out, step.t);
    append_json_next_key(out, "kind");
    append_json_string(out, step.kind);
    append_json_next_key(out, "text");
    append_json_string(out, step.text);
    out += '}';
}

void append_step_line(std::string& out, const Step& step) {
    out += kStepMarker;
    append_step_json(out, step);
    out += '\n';
}

std::string step_to_json(const Step& step) {
    std::string out;
    out.reserve(step.t.size() + step.kind.size() + step.text.size() + 32);
    append_step_json(out, step);
    return out;
}

Result<Run> parse_run_line(std::string_view text) {
    auto rec =
        read_record(text, {"id", "task_id", "task", "start", "end", "status", "summary", "log"}, 8);
    if (!rec) return fail(rec.error());
    auto& v = *rec;
    Run run;
    if (!v[0]) return fail("missing field `id`");
    if (!v[0]->is_number_unsigned()) return wrong_type("id", "u64");
    run.id = v[0]->get<std::uint64_t>();
    if (v[1]) {
        if (!v[1]->is_string()) return wrong_type("task_id", "a string");
        run.task_id = v[1]->get<std::string>();
    }
    struct Required {
        std::size_t index;
        std::string_view key;
        std::string* field;
    };
    for (auto [index, key, field] : {Required{2, "task", &run.task},
                                     {3, "start", &run.start},
                                     {5, "status", &run.status},
                                     {6, "summary", &run.summary},
                                     {7, "log", &run.log}}) {
        if (!v[index]) return fail("missing field `" + std::string(key) + "`");
        if (!v[index]->is_string()) return wrong_type(key, "a string");
        *field = v[index]->get<std::string>();
    }
    if (v[4] && !v[4]->is_null()) {
        if (!v[4]->is_string()) return wrong_type("end", "a string or null");
        run.end = v[4]->get<std::string>();
    }
    bound_text(run.summary);
    return run;
}

Result<Step> parse_step_line(std::string_view text) {
    auto rec = read_record(text, {"t", "kind", "text"}, 3);
    if (!rec) return fail(rec.error());
    auto& v = *rec;
    Step step;
    std::string* fields[] = {&step.t, &step.kind, &step.text};
    const char* keys[] = {"t", "kind", "text"};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!v[i]) return fail(std::string("missing field `") + keys[i] + "`");
        if (!v[i]->is_string()) return wrong_type(keys[i], "a string");
        *fields[i] = v[i]->get<std::string>();
    }
    return step;
}

fs::path journal_path(const fs::path& root) {
    return root / ".vantry" / "runs.jsonl";
}

Status append_run(const fs::path& root, const Run& run) {
    // A link or a FIFO planted in the journal's place, or at its folder, is
    // refused, not followed.
    UniqueFd dir;
    if (std::error_code ec = open_folder_beneath(root, kAppDir, false, dir))
        return fail(io_error_text(ec));
    UniqueFd fd(open_append_regular_at(dir.get(), kRunsName, 0644));
    if (!fd.valid()) return fail(io_error_text(std::error_code(errno, std::generic_category())));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(io_error_text(std::error_code(errno, std::generic_category())));
    // A torn last line (a crash mid-append, a hand edit) would swallow this
    // record into it; start on a fresh line instead.
    std::string line;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        line = "\n";
    line += run_to_json(run);
    line += '\n';
    if (!write_all(fd.get(), line)) {
        const int err = errno;
        // Part of a line (a disk that filled midway) is taken back.
        (void)::ftruncate(fd.get(), st.st_size);
        return fail(io_error_text(std::error_code(err, std::generic_category())));
    }
    return ok_status();
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<Run> load_runs(const fs::path& root) {
    // Read backwards in blocks from the end of the file, one line at a time,
    // until the newest runs are in hand: start-up costs the same whatever the
    // length of the history before them. A line is looked for only in the
    // block just read, and its blocks are joined once it is whole, so a
    // line of any length costs time in proportion to its size.
    constexpr size_t kBlock = 64 * 1024;
    // No record comes near kMaxReadSize: a longer line is passed over without
    // being held, and the runs before it still count. A line that goes on
    // for this long (a sparse journal may claim a terabyte of zeros) ends
    // the reading, and the runs after it are what the journal gives.
    constexpr std::uint64_t kMaxLineScan = std::uint64_t{1} << 30;
    struct stat st {};
    // A regular file only, opened without blocking, as every workspace file is read.
    UniqueFd dir;
    if (open_folder_beneath(root, kAppDir, false, dir)) return {};
    UniqueFd fd(open_regular_at(dir.get(), kRunsName, st));
    if (!fd.valid()) return {};
    std::vector<Run> newest_first;
    // The end of the line being gathered, newest block first: pieces[0] is
    // the line's last piece.
    std::vector<std::string> pieces;
    std::uint64_t line_size = 0;  // of the line being gathered, so far
    auto take_line = [&](std::string_view first) {
        if (line_size + first.size() <= kMaxReadSize) {
            std::string line(first);
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) line += *it;
            if (auto run = run_of_line(line)) newest_first.push_back(std::move(*run));
        }
        pieces.clear();
        line_size = 0;
    };
    off_t pos = st.st_size;
    std::string block;
    while (pos > 0 && newest_first.size() < kMaxRuns && line_size <= kMaxLineScan) {
        size_t n = static_cast<size_t>(std::min<off_t>(pos, kBlock));
        pos -= static_cast<off_t>(n);
        block.assign(n, '\0');
        if (!read_at(fd.get(), block, pos)) return {};
        // An empty text after the last line feed is a line that reads as no run.
        std::string_view rest(block);
        size_t nl;
        while (newest_first.size() < kMaxRuns &&
               (nl = rest.rfind('\n')) != std::string_view::npos) {
            take_line(rest.substr(nl + 1));
            rest = rest.substr(0, nl);
        }
        if (newest_first.size() >= kMaxRuns) break;
        line_size += rest.size();
        if (line_size <= kMaxReadSize) {
            pieces.emplace_back(rest);
        } else {
            pieces.clear();
        }
    }
    // The text before the first line feed is the file's first line.
    if (pos == 0 && newest_first.size() < kMaxRuns && line_size > 0) take_line({});
    return std::vector<Run>(std::make_move_iterator(newest_first.rbegin()),
                            std::make_move_iterator(newest_first.rend()));
}

Run* find_run(std::vector<Run>& runs, std::uint64_t id) {
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->id == id) return &*it;
    }
    return nullptr;
}

const Run* find_run(const std::vector<Run>& runs, std::uint64_t id) {
    return find_run(const_cast<std::vector<Run>&>(runs), id);
}

void trim_runs(std::vector<Run>& runs, std::optional<std::uint64_t> current) {
    if (runs.size() <= kMaxRuns) return;
    auto cut = runs.end() - static_cast<std::ptrdiff_t>(kMaxRuns);
    auto kept =
        current ? std::find_if(runs.begin(), cut, [&](const Run& r) { return r.id == *current; })
                : cut;
    if (kept == cut) {
        runs.erase(runs.begin(), cut);
        return;
    }
    Run held = std::move(*kept);
    runs.erase(runs.begin(), cut);
    runs.insert(runs.begin(), std::move(held));
}

namespace {

std::size_t step_bytes(const Step& s) {
    return sizeof(Step) + s.t.size() + s.kind.size() + s.text.size();
}

// A step line longer than this is skipped like an unreadable one: no step
// the program writes comes near it, and it would be held whole.
constexpr std::size_t kMaxStepLine = 16 << 20;

// Log bytes are read this many at a time.
constexpr std::size_t kLogBlock = 1 << 20;

}  // namespace

StepList::StepList(std::initializer_list<Step> steps) {
    append(steps.begin(), steps.end());
}

void StepList::push_back(Step step) {
    bound_text(step.text);
    const std::size_t bytes = step_bytes(step);
    // The head fills only while nothing has been left out after it.
    if (total_ == head_.size() && head_.size() < kHeadSteps && head_bytes_ + bytes <= kHeadBytes) {
        head_bytes_ += bytes;
        head_.push_back(std::move(step));
        ++total_;
        return;
    }
    tail_bytes_ += bytes;
    tail_.push_back(std::move(step));
    ++total_;
    while (tail_.size() > 1 && (tail_.size() > kTailSteps || tail_bytes_ > kTailBytes)) {
        tail_bytes_ -= step_bytes(tail_.front());
        tail_.pop_front();
    }
}

void StepList::add_left_out(std::uint64_t n) {
    if (n == 0) return;
    // Steps after a gap never join the head, and the held tail must stay the
    // newest: those before the gap count as left out too.
    total_ += n;
    while (!tail_.empty()) {
        tail_bytes_ -= step_bytes(tail_.front());
        tail_.pop_front();
    }
}

void StepList::clear() {
    *this = StepList();
}

void LogStepReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        if (!skipping_) {
            if (partial_.empty() && nl != std::string_view::npos) {
                line(piece);  // a whole line in this piece: no copy
            } else {
                partial_.append(piece);
                // Known not to be a step line, or too long to be one: the
                // rest of it is passed over.
                const std::size_t n = std::min(partial_.size(), kStepMarker.size());
                if (std::string_view(partial_).substr(0, n) != kStepMarker.substr(0, n) ||
                    partial_.size() > kMaxStepLine) {
                    skipping_ = true;
                    partial_.clear();
                }
            }
        }
        if (nl == std::string_view::npos) return;
        end_line();
        bytes.remove_prefix(nl + 1);
    }
}

void LogStepReader::end_line() {
    if (!skipping_ && !partial_.empty()) line(partial_);
    partial_.clear();
    skipping_ = false;
}

void LogStepReader::line(std::string_view line) {
    if (line.substr(0, kStepMarker.size()) != kStepMarker || line.size() > kMaxStepLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line.remove_prefix(kStepMarker.size());
    if (newest_.empty() && dropped_ == 0 && steps_.size() < kHeadSteps) {
        if (!is_valid_utf8(line)) return;
        if (auto step = parse_step_line(line)) steps_.push_back(std::move(*step));
        // The head is full when the list stops taking steps into it.
        return;
    }
    newest_.emplace_back(line);
    newest_bytes_ += line.size();
    while (newest_.size() > 1 && (newest_.size() > kTailSteps || newest_bytes_ > kTailBytes)) {
        newest_bytes_ -= newest_.front().size();
        newest_.pop_front();
        ++dropped_;
    }
}

StepList LogStepReader::finish() {
    end_line();
    // The lines that fell out are counted as steps unread: a damaged one
    // among them makes the count one too high, which costs nothing.
    steps_.add_left_out(dropped_);
    for (const std::string& text : newest_) {
        if (!is_valid_utf8(text)) continue;
        if (auto step = parse_step_line(text)) steps_.push_back(std::move(*step));
    }
    newest_.clear();
    return std::move(steps_);
}

namespace {

// A log is read this far at most: a flooding agent leaves a few gigabytes in
// a run, which take seconds to pass through; the steps past it are not
// listed. Holes of a sparse file are not read at all (below).
constexpr std::uint64_t kMaxLogScan = std::uint64_t{8} << 30;

// The steps of the log open at `fd`, read a block at a time.
StepList steps_of_fd(int fd) {
    LogStepReader reader;
    std::string block(kLogBlock, '\0');
    off_t pos = 0;
    std::uint64_t done = 0;
    while (done < kMaxLogScan) {
        // A hole reads as zeros: no line feed, no step, only more of the line
        // it falls in, which is then no step line either. A sparse file may
        // claim a terabyte of them.
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole to the end
        if (data > pos) {
            reader.feed(std::string_view("\0", 1));
            pos = data;
        }
        ssize_t n = ::pread(fd, block.data(), block.size(), pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pos += n;
        done += static_cast<std::uint64_t>(n);
        reader.feed(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return reader.finish();
}

}  // namespace

StepList read_run_log_steps(const fs::path& root, const fs::path& log) {
    // The journal is a file in the workspace and anyone may edit it: its log
    // is read only when it names a file right inside the log folder.
    fs::path folder = (root / kLogsDir).lexically_normal();
    if (log.lexically_normal().parent_path() != folder) return {};
    UniqueFd dir;
    if (open_folder_beneath(root, kLogsDir, false, dir)) return {};
    struct stat st {};
    UniqueFd fd(open_regular_at(dir.get(), log.filename().native(), st));
    if (!fd.valid()) return {};
    return steps_of_fd(fd.get());
}

StepList log_steps_of(std::string_view text) {
    LogStepReader reader;
    reader.feed(text);
    return reader.finish();
}

std::string_view trim_white_space(std::string_view text) {
    // Works on valid UTF-8; an invalid sequence counts as a non-space and ends
    // the trimming on that side.
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end) {
        auto it = begin;
        std::uint32_t c = 0;
        if (utf8::internal::validate_next(it, end, c) != utf8::internal::UTF8_OK) break;
        if (!is_white_space(c)) break;
        begin = it;
    }
    while (end != begin) {
        auto it = end;
        do {
            --it;
        } while (it != begin && (static_cast<unsigned char>(*it) & 0xC0) == 0x80);
        auto probe = it;
        std::uint32_t c = 0;
        if (utf8::internal::validate_next(probe, end, c) != utf8::internal::UTF8_OK) break;
        if (probe != end || !is_white_space(c)) break;
        end = it;
    }
    return text.substr(static_cast<std::size_t>(begin - text.begin()),
                       static_cast<std::size_t>(end - begin));
}

namespace {

bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

inline bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// clip_text for ASCII text no longer than the limit: every byte is a
// character, so nothing is cut and the white space is collapsed without
// decoding; text without any is returned as it is.
std::string collapse_ascii(std::string_view text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return is_ascii_white_space(c); }))
        return std::string(text);
    std::string joined;
    joined.reserve(text.size());
    bool pending_space = false;
    for (char c : text) {
        if (is_ascii_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            joined.push_back(' ');
            pending_space = false;
        }
        joined.push_back(c);
    }
    return joined;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t n) {
    // Most details shown are short paths and commands: no decoding for those.
    if (text.size() <= n && is_ascii(text)) return collapse_ascii(text);
    std::string valid = valid_utf8(text);
    std::string joined;
    joined.reserve(valid.size());
    std::size_t count = 0;
    bool pending_space = false;
    bool clipped = false;
    for (auto it = valid.begin(); it != valid.end();) {
        auto start = it;
        char32_t c = utf8::next(it, valid.end());
        if (is_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            if (count == n) {
                clipped = true;
                break;
            }
            joined.push_back(' ');
            ++count;
            pending_space = false;
        }
        if (count == n) {
            clipped = true;
            break;
        }
        joined.append(start, it);
        ++count;
    }
    if (clipped) joined += "…";
    return joined;
}

std::string format_hms(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

const std::string& HmsClock::at(std::time_t now) {
    if (!second_ || *second_ != now) {
        text_ = format_hms(now);
        second_ = now;
    }
    return text_;
}

std::string clock_hms() {
    // Formatting goes through the time zone rules, and a run's output asks
    // for the clock on every line: the text of the current second is kept,
    // one per thread, so output handled on a thread of its own shares nothing.
    thread_local HmsClock clock;
    return clock.at(std::time(nullptr));
}

std::string format_rfc3339(TimePoint t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto nanos = duration_cast<nanoseconds>(t - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (nanos != 0) {
        char frac[32];
        if (nanos % 1000000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        } else if (nanos % 1000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        } else {
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        }
        out += frac;
    }
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    return out + zone;
}

namespace {

bool read_digits(std::string_view& s, std::size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

bool take(std::string_view& s, std::string_view chars) {
    if (s.empty() || chars.find(s[0]) == std::string_view::npos) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, sec;
    if (!read_digits(s, 4, y) || !take(s, "-") || !read_digits(s, 2, mo) || !take(s, "-") ||
        !read_digits(s, 2, d) || !take(s, "Tt ") || !read_digits(s, 2, h) || !take(s, ":") ||
        !read_digits(s, 2, mi) || !take(s, ":") || !read_digits(s, 2, sec)) {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    long long nanos = 0;
    if (take(s, ".")) {
        int digits = 0;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            if (digits < 9) nanos = nanos * 10 + (s[0] - '0');
            ++digits;
            s.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }
    long offset = 0;
    if (!take(s, "Zz")) {
        if (s.empty()) return std::nullopt;
        int sign = s[0] == '-' ? -1 : 1;
        if (!take(s, "+-")) return std::nullopt;
        int oh, om;
        if (!read_digits(s, 2, oh) || !take(s, ":") || !read_digits(s, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600L + om * 60L);
    }
    if (!s.empty()) return std::nullopt;
    // Whole seconds hold any four-digit year; the clock's own unit does not
    // (nanoseconds reach only from 1677 to 2262), so a time outside its range
    // is refused rather than wrapped.
    const long long utc = (sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - seconds{offset})
                              .time_since_epoch()
                              .count();
    constexpr long long kLimit = duration_cast<seconds>(TimePoint::duration::max()).count() - 1;
    if (utc > kLimit || utc < -kLimit) return std::nullopt;
    return TimePoint{duration_cast<TimePoint::duration>(seconds{utc}) + nanoseconds{nanos}};
}

}  // namespace hollin
