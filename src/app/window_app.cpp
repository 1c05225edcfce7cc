#include "app/window_app.h"

#include <dlfcn.h>

#include <cstdio>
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

}  // namespace

int window_main(const std::vector<std::string>&) {
    // Settings, language, workspace, journal and the shared state come first;
    // none of it ever stops the start.
    AppHost host(start_up());

    // The window module is installed beside the executable.
    std::string module = (executable_path().parent_path() / "libhollin-gtk.so").string();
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
