#include "app/core_entry.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/window_app.h"
#include "run/worker.h"

extern "C" int hollin_core_main(int argc, char** argv) {
    // Nothing may unwind into the executable, which has its own copy of the
    // C++ run-time.
    try {
        hollin::map_large_allocations();
        return hollin::window_main(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "启动失败: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "启动失败\n");
    }
    return 101;
}
