#pragma once
// Small helpers shared by the unit tests: private temporary folders, whole-file
// reads and writes, and environment variables set for one test only.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/proc_tree.h"
#include "run/journal.h"

namespace hollin::testing {

// A fresh folder of its own under the system temp folder (tests run in
// parallel), removed with its content.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "hollin-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have left the folder read-only.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

// A temporary workspace root with its .vantry state folder already made.
class TempRoot : public TempDir {
  public:
    explicit TempRoot(const std::string& prefix = "hollin-root") : TempDir(prefix) {
        std::filesystem::create_directories(path() / ".vantry");
    }
};

// Writes `bytes` as the whole file, making its folder first.
inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string get_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets (or, with nullopt, unsets) an environment variable while alive and
// puts back what was there before.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// An environment lookup that sees only `vars`.
inline EnvLookup fake_env(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Entries that a hostile agent or a careless hand can put among documents,
// none of them a regular file: a FIFO (a plain read blocks on it for good),
// links to a device that never ends and to one that is empty, a link to
// itself and a folder, all named `<stem>.md`. Returns the FIFOs.
inline std::vector<std::filesystem::path> plant_hostile_entries(
    const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path fifo = folder / "x.md";
    ::mkfifo(fifo.c_str(), 0600);
    fs::create_symlink("/dev/zero", folder / "z.md", ec);
    fs::create_symlink("/dev/null", folder / "n.md", ec);
    fs::create_symlink(folder / "loop.md", folder / "loop.md", ec);
    fs::create_directories(folder / "dir.md", ec);
    return {fifo};
}

// Runs `body` on its own thread and waits for it at most `limit`. When it
// does not finish, readers blocked on `fifos` are released (a writer opens
// and closes each) so that the thread can be joined; the result is false.
template <typename Body>
bool finishes_within(Body body, std::chrono::milliseconds limit,
                     const std::vector<std::filesystem::path>& fifos = {}) {
    std::packaged_task<void()> task(std::move(body));
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    bool in_time = done.wait_for(limit) == std::future_status::ready;
    while (!in_time && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    worker.join();
    return in_time;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot
// be read.
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// The process's peak resident set size in KiB, after starting the peak anew
// from the present size; -1 when either cannot be done.
inline long reset_peak_rss_kib() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmHWM");
}

// The peak since the last reset, in KiB; -1 when it cannot be read.
inline long peak_rss_kib() {
    return status_kib("VmHWM");
}

// True while the process exists and is not a zombie.
inline bool process_alive(pid_t pid) {
    ProcInfo info;
    return read_proc_info(pid, info) && info.state != 'Z' && info.state != 'X';
}

// The steps a list holds, in order, without the count of those left out.
inline std::vector<Step> held_steps(const StepList& steps) {
    std::vector<Step> out(steps.head().begin(), steps.head().end());
    out.insert(out.end(), steps.tail().begin(), steps.tail().end());
    return out;
}

}  // namespace hollin::testing
