#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.h"

namespace hollin {

// The script injected into the app's page at document start, before the
// page's own scripts: it defines window.__HOLLIN__, the page's way to the
// native side. version is the answer of app.getVersion().
std::string page_api_script(std::string_view version);

// The page's answer to a file or folder picker: the chosen names (an array
// when several may be chosen, else the first name or null). The page and
// every command take paths as UTF-8 text, so a name that is not valid UTF-8
// is refused with a text: handed on, it would name a different file.
Result<Json> picked_names_reply(const std::vector<std::string>& names, bool multiple);

// Name of the script message handler the injected script posts to.
inline constexpr const char* kIpcHandler = "ipc";

}  // namespace hollin
