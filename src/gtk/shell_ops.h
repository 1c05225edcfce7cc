#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hollin {

// The page's own origin; commands and shell operations answer nothing else.
inline constexpr const char* kPageOrigin = "hollin://app/";

bool is_app_page(WebKitWebView* view);

// Adds the window's own operations to the page's global object
// (window.__HOLLIN__): the folder picker, the link opener, the zoom, the
// native confirm and alert, and the drag regions. Call once per web view,
// after the script that defines the global object has been added.
void install_shell_ops(WebKitUserContentManager* ucm, GtkWindow* window, WebKitWebView* view);

// Whether the link opener may open this address.
bool opener_allows(const char* url);

}  // namespace hollin
