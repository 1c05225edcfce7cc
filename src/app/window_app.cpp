#include "app/window_app.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_host.h"
#include "app/startup.h"
#include "app/window_host.h"
#include "platform/known_folders.h"

namespace hollin {
namespace {

// Exit code of a window start that cannot get as far as the event loop.
constexpr int kStartFailed = 101;

// A fatal start-up error: a fixed text followed by the system's own, like
// every other failure to build the window application.
int start_failed(const std::string& detail) {
    std::fprintf(stderr, "启动失败: %s\n", detail.c_str());
    return kStartFailed;
}

// The window module lies beside this core library: both sit next to the
// executable in the build tree and in the private library folder once
// installed. Falls back to the executable's folder.
std::filesystem::path module_path() {
    Dl_info info{};
    std::filesystem::path dir = executable_path().parent_path();
    if (dladdr(reinterpret_cast<void*>(&window_main), &info) && info.dli_fname &&
        std::strchr(info.dli_fname, '/')) {
        dir = std::filesystem::path(info.dli_fname).parent_path();
    }
    return dir / "libhollin-gtk.so";
}

}  // namespace

int window_main(const std::vector<std::string>&) {
    // Settings, language, workspace, journal and the shared state are made
    // when the module asks, once it knows that this start is not handed over
    // to a window already open; none of it ever stops the start.
    AppHost host([] { return start_up(); });

    std::string module = module_path().string();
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
