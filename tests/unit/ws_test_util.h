#pragma once
// Small helpers for the workspace store tests, beside the shared ones.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "i18n/lang.h"
#include "test_util.h"

namespace hollin::testing {

namespace fs = std::filesystem;

// Message texts are compared in Chinese, the key language; other tests in
// the same process may have switched the language.
inline void use_chinese() {
    apply_lang("zh");
}

// Sets a file's last-write time to whole seconds.
inline void set_mtime(const fs::path& path, std::time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// While alive, no file of this process can grow past zero bytes: every
// write of content fails with EFBIG. Works for root too, unlike a read-only
// folder.
class NoFileWrites {
  public:
    NoFileWrites() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = {0, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    struct rlimit old_ {};
    sighandler_t old_handler_;
};

// Makes a folder read-only for this process while alive: by its permission
// bits, or for root (whom those do not bind) by the immutable attribute.
// ok() is false when neither is possible here.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(folder.c_str(), 0555) == 0;
            return;
        }
        ok_ = set_immutable(true);
    }
    ~ReadOnlyFolder() {
        if (!ok_) return;
        if (::geteuid() != 0) {
            ::chmod(folder_.c_str(), 0755);
        } else {
            set_immutable(false);
        }
    }
    bool ok() const { return ok_; }

  private:
    bool set_immutable(bool on) {
        int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path folder_;
    bool ok_ = false;
};

// Local time of a calendar moment, as the clock would read it then.
inline std::time_t local_moment(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The ways a document's file is given a second name outside its folder after
// the folder was read, and then written in place through that name, as `dd
// conv=notrunc` would: no event of the document's folder tells of either.
struct SecondName {
    const char* what;
    bool snapshot;      // the whole folder copied as links (cp -al), not one link
    bool unlink_after;  // the second name removed once written through
};

inline const SecondName kSecondNames[] = {
    {"hard link, written through", false, false},
    {"cp -al snapshot, written through", true, false},
    {"hard link, written through, then removed", false, true},
};

// Writes `text` over the start of `doc` through a second name made under
// `elsewhere` as `how` says. The text should be as long as the file's, so
// that nothing of the old one is left after it.
inline void write_through_second_name(const SecondName& how, const fs::path& doc,
                                      const fs::path& elsewhere, const std::string& text) {
    fs::path other = elsewhere / doc.filename();
    if (how.snapshot) {
        const fs::path snap = elsewhere / "snap";
        const std::string cmd =
            "cp -al -- '" + doc.parent_path().string() + "' '" + snap.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        other = snap / doc.filename();
    } else {
        fs::create_directories(elsewhere);
        fs::create_hard_link(doc, other);
    }
    int fd = ::open(other.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << other;
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    if (how.unlink_after) fs::remove(other);
}

// Whether the process `pid` is stopped.
inline bool is_stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t end = all.rfind(')');
    return end != std::string::npos && end + 2 < all.size() && all[end + 2] == 'T';
}

// Waits on `in`, an inotify descriptor watching a folder for IN_CREATE, until
// a writer's temporary file is made there; false when nothing was made for
// 30 s or the descriptor failed.
inline bool temp_file_made(int in) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        pollfd wait_for{in, POLLIN, 0};
        if (::poll(&wait_for, 1, 30'000) != 1) return false;
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0) return false;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->len && std::string_view(ev->name).find(".tmp-") != std::string_view::npos)
                return true;
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

// Stops `pid` and waits until it is stopped.
inline void stop_process(pid_t pid) {
    ::kill(pid, SIGSTOP);
    while (!is_stopped(pid)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Another program acting on a folder at the moment a writer of this process
// has read its file and is writing the new text: a forked child waits for
// the writer's temporary file to appear in `folder`, stops this process,
// checks that `watched` still holds the file it held before (the new text
// is not in place yet), runs `act`, and lets this process go on after
// `hold`, while `act` may still be waiting for it. Fork before the writer
// starts, from a test with no other thread holding a lock.
class ActsMidWrite {
  public:
    enum Outcome { acted = 0, act_failed = 1, missed = 2, no_child = 3 };

    ActsMidWrite(const fs::path& folder, const fs::path& watched, std::function<bool()> act,
                 std::chrono::milliseconds hold = std::chrono::milliseconds(1500)) {
        struct stat before {};
        ::stat(watched.c_str(), &before);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        const pid_t writer = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::_exit(run_child(folder, watched, before.st_ino, writer, act, hold, ready[1]));
        }
        ::close(ready[1]);
        char c = 0;
        if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) pid_ = -1;
        ::close(ready[0]);
    }
    ~ActsMidWrite() { (void)outcome(); }
    ActsMidWrite(const ActsMidWrite&) = delete;
    ActsMidWrite& operator=(const ActsMidWrite&) = delete;

    // Waits for the child; what became of its act.
    Outcome outcome() {
        if (pid_ == 0) return result_;
        if (pid_ < 0) return no_child;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        result_ = WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : no_child;
        return result_;
    }

  private:
    static int run_child(const fs::path& folder, const fs::path& watched, ino_t before,
                         pid_t writer, const std::function<bool()>& act,
                         std::chrono::milliseconds hold, int ready) {
        int in = ::inotify_init1(IN_CLOEXEC);
        if (in < 0 || ::inotify_add_watch(in, folder.c_str(), IN_CREATE) < 0) return no_child;
        if (::write(ready, "r", 1) != 1) return no_child;
        ::close(ready);
        if (!temp_file_made(in)) return missed;
        stop_process(writer);
        struct stat now {};
        if (::stat(watched.c_str(), &now) != 0 || now.st_ino != before) {
            ::kill(writer, SIGCONT);
            return missed;
        }
        std::thread go_on([writer, hold] {
            std::this_thread::sleep_for(hold);
            ::kill(writer, SIGCONT);
        });
        const bool done = act();
        go_on.join();
        return done ? acted : act_failed;
    }

    pid_t pid_ = -1;
    Outcome result_ = no_child;
};
// Runs `body` in a child forked from this process, which may give up its
// privileges or enter namespaces of its own without changing this one, and
// gives what the body returned (nothing for "all went well"), or a line
// telling that the child did not end as it should.
inline std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe to the child";
    const pid_t pid = ::fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string said = body();
        for (std::size_t at = 0; at < said.size();) {
            ssize_t n = ::write(pipe_fds[1], said.data() + at, said.size() - at);
            if (n <= 0) ::_exit(3);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += "\nthe child ended abnormally";
    return said;
}

// The user the tests run as when they must not be root (whom file modes do
// not bind).
inline constexpr uid_t kNobody = 65534;

// Gives up root in this process for good, as the child of in_child may;
// false when that fails.
inline bool drop_root() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace hollin::testing
