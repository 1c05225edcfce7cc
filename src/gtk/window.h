#pragma once
#include <functional>

#include "app/window_host.h"

namespace hollin {

// Runs fn on the GTK main thread at its next turn; callable from any thread.
// After the event loop has ended, fn never runs.
void post_to_main(std::function<void()> fn);

// Builds the one window "Hollin" with the app's page, runs the event loop
// until the window closes, and returns the process exit code.
int run_window(WindowHost& host);

}  // namespace hollin
