#pragma once
// A small tmpfs mounted over a folder, in a mount namespace of this test
// process alone, which a test fills to see what a full disk does.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace hollin::testing {

class SmallFileSystem {
  public:
    // Threads started after this share the namespace; the mount goes with the
    // process, whatever becomes of the test. `error` says why there is none.
    explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        if (::unshare(CLONE_NEWNS) != 0) {
            error = "no mount namespace: " + std::to_string(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = "mounts not private: " + std::to_string(errno);
        } else if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            error = "no tmpfs: " + std::to_string(errno);
        }
    }
    ~SmallFileSystem() {
        if (error.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Takes every free byte; true once a write met ENOSPC.
    bool fill() const {
        UniqueFd fd(::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        const std::string page(4096, 'f');
        while (::write(fd.get(), page.data(), page.size()) > 0) {
        }
        while (::write(fd.get(), page.data(), 1) > 0) {
        }
        return errno == ENOSPC;
    }
    bool make_room() const { return std::filesystem::remove(filler()); }

    std::string error;

  private:
    std::filesystem::path filler() const { return folder_ / ".filler"; }
    std::filesystem::path folder_;
};

}  // namespace hollin::testing
