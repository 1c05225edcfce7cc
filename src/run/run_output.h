#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handoff_thread.h"
#include "run/journal.h"
#include "run/output_line.h"
#include "run/state.h"
#include "run/stream.h"

namespace hollin {

// Log bytes ready to be written, and the steps they hold.
struct OutputDelivery {
    std::string log;
    std::vector<Step> steps;

    bool empty() const { return log.empty() && steps.empty(); }
    void clear() {
        log.clear();
        steps.clear();
    }
    // Not grown far past the usual size by a piece of an over-long line.
    bool reusable() const;
};

// Writes the log bytes, and only then hands the steps to the live run with
// `run_id`, so the log always holds every step the run shows. The error of
// the first write that fails is kept in `failed` (0 while none has).
void deliver_output(const App& app, std::uint64_t run_id, int log_fd, OutputDelivery& delivery,
                    std::atomic<int>* failed = nullptr);

// What the output gives, worked out in order: each line masked and logged
// with its line feed, the lines that can be events parsed, their steps masked
// again and recorded as step lines and as steps of the run.
//
// Log bytes are gathered and delivered together (about 256 KiB at a time, and
// at each flush): a write per line would cost more than all the other work
// on the line.
class OutputHandler {
  public:
    // Takes the gathered delivery and leaves it cleared (HandOffThread::give
    // does just that).
    using Deliver = std::function<void(OutputDelivery&)>;
    OutputHandler(const SecretMasker& masker, Deliver deliver);
    OutputHandler(const OutputHandler&) = delete;
    OutputHandler& operator=(const OutputHandler&) = delete;

    void line(std::string_view line);
    void piece(std::string_view piece, bool ends_line);
    void step(Step step);
    void flush();
    const std::optional<StreamResult>& result() const { return result_; }

  private:
    void add_step(Step&& step);
    std::size_t safe_cut(std::string_view text, std::size_t cut) const;

    const SecretMasker& masker_;
    const TextMask mask_detail_;
    Deliver deliver_;
    std::size_t longest_secret_ = 0;
    OutputDelivery out_;  // not yet delivered
    std::string carry_;   // the end of a piece that may start a secret
    std::optional<StreamResult> result_;
};

// The standard output of one task run on its way to the log and the live
// run, in three stages that work at the same time: the caller only gathers
// what the agent wrote; a thread masks and parses it; another writes the log
// and hands the steps to the live run. Reading the agent's pipe, handling
// the lines before and writing those before them then overlap, and each
// stage keeps to what it does.
//
// The gathered output goes on in batches of about 256 KiB, and whenever the
// caller hands it over (before it waits for the agent, so nothing the agent
// wrote waits for its next line). Everything is handled in the order given.
// A few batches may wait for the handling thread, and one delivery for the
// writing thread; past that the stage before waits, so the memory held stays
// within a few MiB and a full pipe slows the agent down.
class RunOutput {
  public:
    RunOutput(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd);
    ~RunOutput() { flush(); }
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // One whole output line without its line end, valid UTF-8.
    void line(std::string_view line);
    // A piece of an over-long line, which is logged and never parsed.
    void piece(std::string_view piece, bool ends_line);
    // A step of the run itself (opening, closing); its text is masked.
    void step(Step step);
    // Passes what was gathered on, without waiting for it to be handled.
    void hand_off();
    // Returns once everything given so far is in the log and the live run.
    void flush();

    // The last result the output gave; asked for after flush(), when the
    // handling thread is done with it.
    const std::optional<StreamResult>& result() const { return handler_.result(); }
    // The error of the first log write that failed, 0 when none has; asked
    // for after flush().
    int log_error() const { return log_error_.load(); }

  private:
    enum class Kind : std::uint8_t { line, piece, piece_end, step };
    struct Entry {
        Kind kind;
        std::size_t size;  // of its bytes in Batch::text
    };
    struct Batch {
        std::string text;  // the bytes of lines and pieces, back to back
        std::vector<Entry> entries;
        std::vector<Step> steps;  // one for each step entry, in order

        bool empty() const { return entries.empty(); }
        void clear();
        bool reusable() const;
    };

    void handle(Batch& batch);

    std::atomic<int> log_error_{0};
    // Declared in the order the stages must outlive each other: each one
    // ends (handling what it was given) before the stage it feeds.
    HandOffThread<OutputDelivery> writing_;
    OutputHandler handler_;
    HandOffThread<Batch> handling_;
    Batch gathering_;
};

// Writes all of `data` to the descriptor; the error when it fails, else 0.
// A log that cannot be written does not stop the run.
int write_log(int fd, std::string_view data);

}  // namespace hollin
