#include "app/window_app.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_host.h"
#include "app/startup.h"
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

// A fatal start-up error: a fixed text followed by the system's own, like
// every other failure to build the window application.
int start_failed(const std::string& detail) {
    std::fprintf(stderr, "启动失败: %s\n", detail.c_str());
    return kStartFailed;
}

}  // namespace

int window_main(const std::vector<std::string>&) {
    // Settings, language, workspace, journal and the shared state come first;
    // none of it ever stops the start.
    AppHost host(start_up());

    std::string module = executable_dir() + "/libhollin-gtk.so";
    // Never unloaded: GTK and WebKit keep threads and atexit handlers that
    // point into it until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return start_failed(dlerror());
    auto entry = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntryName));
    if (!entry) return start_failed(module + ": " + kWindowEntryName);

    int code = entry(&host, kWindowHostAbi);
    // The scheduler, the run worker and any decision or discussion still
    // running live on detached threads: end the process here, without
    // running static destructors underneath them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace hollin
