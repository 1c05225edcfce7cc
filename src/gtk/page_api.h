#pragma once
#include <string>
#include <string_view>

namespace hollin {

// The script injected into the app's page at document start, before the
// page's own scripts: it defines window.__HOLLIN__, the page's way to the
// native side. version is the answer of app.getVersion(); update_site is the
// origin the page reads the published version from (updateSite), empty for
// none.
std::string page_api_script(std::string_view version, std::string_view update_site = {});

// Name of the script message handler the injected script posts to.
inline constexpr const char* kIpcHandler = "ipc";

}  // namespace hollin
