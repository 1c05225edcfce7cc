#pragma once
#include <memory>
#include <string>

#include "run/notifier.h"

namespace hollin {

// Desktop notifications through libnotify. Shown from the main loop's thread
// (calls from other threads are handed to it); failures are ignored. The
// body is plain text: markup characters in it are escaped.
std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name);

}  // namespace hollin
