#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hollin {

// The page's own origin; commands and shell operations answer nothing else.
inline constexpr const char* kPageOrigin = "hollin://app/";

bool is_app_page(WebKitWebView* view);

// Answers the page's calls of the window's own operations (the handler
// "hollinShell"; the page's side is in the page API script): the folder
// picker, the link opener, the zoom, the message box behind confirm and
// alert, and the maximise toggle of the drag regions. Everything else is
// refused with a text.
void install_shell_ops(WebKitUserContentManager* ucm, GtkWindow* window, WebKitWebView* view);

// Whether the link opener may open this address.
bool opener_allows(const char* url);

}  // namespace hollin
