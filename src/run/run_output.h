#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run/journal.h"
#include "run/output_line.h"
#include "run/state.h"
#include "run/stream.h"

namespace hollin {

// What the output gives, handled in order: each line masked and logged with
// its line feed, the lines that can be events parsed, their steps masked
// again and recorded as step lines and into the run with `run_id`.
//
// Log bytes are gathered and written together: a write per line would cost
// more than all the other work on the line. flush() writes them and only then
// hands the gathered steps to the live run, so the log always holds every
// step the run shows.
class OutputHandler {
  public:
    OutputHandler(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd);
    OutputHandler(const OutputHandler&) = delete;
    OutputHandler& operator=(const OutputHandler&) = delete;

    void line(std::string_view line);
    void piece(std::string_view piece, bool ends_line);
    void step(Step step);
    void flush();
    const std::optional<StreamResult>& result() const { return result_; }

  private:
    void add_step(Step&& step);
    void publish_steps();
    std::size_t safe_cut(std::string_view text, std::size_t cut) const;

    const App& app_;
    std::uint64_t run_id_;
    const SecretMasker& masker_;
    int log_fd_;
    std::size_t longest_secret_ = 0;
    std::string log_;          // log bytes not yet written
    std::vector<Step> steps_;  // steps not yet in the live run
    std::string carry_;        // the end of a piece that may start a secret
    std::optional<StreamResult> result_;
};

// The standard output of one task run on its way to the log and the live
// run. The caller only gathers what the agent wrote; masking, parsing and
// writing happen on a thread of the output's own, so reading the agent's
// pipe goes on while the lines before are handled. Everything is handled in
// the order it was given.
//
// The gathered output goes to the handling thread in batches of about
// 64 KiB, and whenever the caller hands it over (before it waits for the
// agent, so nothing the agent wrote waits for the agent's next line). At most
// one batch waits for the thread: a caller that gathers faster than the
// output is handled waits, which keeps the memory bounded and lets the full
// pipe slow the agent down.
class RunOutput {
  public:
    RunOutput(const App& app, std::uint64_t run_id, const SecretMasker& masker, int log_fd);
    ~RunOutput();
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // One whole output line without its line end, valid UTF-8.
    void line(std::string_view line);
    // A piece of an over-long line, which is logged and never parsed.
    void piece(std::string_view piece, bool ends_line);
    // A step of the run itself (opening, closing); its text is masked.
    void step(Step step);
    // Passes what was gathered on to be handled, without waiting for it.
    void hand_off();
    // Returns once everything given so far is in the log and the live run.
    void flush();

    // The last result the output gave, as of the last flush().
    const std::optional<StreamResult>& result() const { return result_; }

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
    };

    void handle(Batch& batch);
    void run_thread();

    OutputHandler handler_;
    Batch gathering_;
    std::optional<StreamResult> result_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Batch> queued_;  // handed off, not yet taken by the thread
    Batch spare_;                  // a handled batch, its buffers kept for reuse
    bool busy_ = false;            // the thread is handling a batch
    bool stopping_ = false;
    std::thread thread_;  // not joinable when none could be started
};

// Writes all of `data` to the descriptor; a failure is ignored, as for every
// log write.
void write_log(int fd, std::string_view data);

}  // namespace hollin
