// Entry point of the window module, loaded with dlopen by window mode.
#include <cstdio>

#include "app/window_host.h"
#include "gtk/window.h"

extern "C" __attribute__((visibility("default"))) int hollin_gtk_run(hollin::WindowHost* host,
                                                                     int abi) {
    if (!host || abi != hollin::kWindowHostAbi) {
        std::fprintf(stderr, "libhollin-gtk.so: built for another version of hollin\n");
        return 101;
    }
    try {
        return hollin::run_window(*host);
    } catch (...) {
        std::fprintf(stderr, "libhollin-gtk.so: window failed\n");
        return 101;
    }
}
