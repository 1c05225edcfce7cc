#include "app/window_app.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/window_host.h"

namespace hollin {
namespace {

// Exit code of a window start that cannot get as far as the event loop.
constexpr int kStartFailed = 101;

// The folder of this executable; the window module is installed beside it.
std::string executable_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            const std::string deleted = " (deleted)";
            if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
            auto slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

// The core's side of the window until the command dispatcher is wired in:
// every command is unknown.
class PlainHost final : public WindowHost {
  public:
    std::string version() const override { return HOLLIN_VERSION; }

    void invoke(const std::string& cmd, const nlohmann::ordered_json&,
                CommandReply reply) override {
        reply.reject(unknown_command_text(cmd));
    }
};

// A fatal start-up error: a fixed text followed by the system's own, like
// every other failure to build the window application.
int start_failed(const std::string& detail) {
    std::fprintf(stderr, "启动失败: %s\n", detail.c_str());
    return kStartFailed;
}

}  // namespace

int window_main(const std::vector<std::string>&) {
    std::string module = executable_dir() + "/libhollin-gtk.so";
    // Never unloaded: GTK and WebKit keep threads and atexit handlers that
    // point into it until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return start_failed(dlerror());
    auto entry = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntryName));
    if (!entry) return start_failed(module + ": " + kWindowEntryName);

    PlainHost host;
    return entry(&host, kWindowHostAbi);
}

}  // namespace hollin
