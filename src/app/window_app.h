#pragma once
#include <string>
#include <vector>

namespace hollin {

// Window mode: start-up, then the window module's event loop. Returns the
// process exit code.
int window_main(const std::vector<std::string>& args);

}  // namespace hollin
