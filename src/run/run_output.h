#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/journal.h"
#include "run/output_line.h"
#include "run/state.h"
#include "run/stream.h"

namespace hollin {

// The standard output of one task run as it reaches the log and the live
// run: each line masked and logged with its line feed, the lines that can be
// events parsed, their steps masked again and recorded as step lines and into
// the run with `run_id`.
//
// Log bytes are gathered and written together: a write per line would cost
// more than all the other work on the line. flush() writes them and only then
// hands the gathered steps to the live run, so the log always holds every
// step the run shows. The owner flushes before it waits for more output and
// when the output ends; the gathered bytes never grow much past 64 KiB (a
// piece of an over-long line is written at once).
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
    // Writes what was gathered, then hands the steps to the live run.
    void flush();

    // The last result the output gave.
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

// Writes all of `data` to the descriptor; a failure is ignored, as for every
// log write.
void write_log(int fd, std::string_view data);

}  // namespace hollin
