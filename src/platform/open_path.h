#pragma once
#include <string>

#include "platform/result.h"

namespace hollin {

// Hands a file or folder path to the desktop's opener (xdg-open) as its one
// argument, without a shell, and does not wait for it; the child is reaped in
// the background. A path that begins with "-" is made absolute first so that
// it cannot read as an option. The error is the operating system's text for a
// start that failed.
Status open_in_file_manager(const std::string& path);

}  // namespace hollin
