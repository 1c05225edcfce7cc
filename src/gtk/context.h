#pragma once
#include <span>
#include <string>

#include "gtk/assets.h"
#include "platform/result.h"

namespace hollin {

// What the window is built from: its one window and the page it shows,
// checked against the embedded files before any toolkit object exists.
struct WindowConfig {
    std::string label = "main";
    std::string title = "Hollin";
    std::string start_page = "index.html";
    int width = 1180;
    int height = 760;
    int min_width = 900;
    int min_height = 560;
};

struct AppContext {
    WindowConfig window;
    std::span<const PageFile> files;
};

// Builds the context from the embedded files: fails when the start page
// cannot be served from them.
Result<AppContext> build_context(std::span<const PageFile> files = embedded_page_files());

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it, so that deep work there never depends on the main thread's stack size.
// The error is the one-line text for standard error.
Result<AppContext> build_context_on_thread(std::span<const PageFile> files = embedded_page_files());

}  // namespace hollin
