#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_host.h"

namespace hollin {

// The page's own origin; commands and shell operations answer nothing else.
inline constexpr const char* kPageOrigin = "hollin://app/";

bool is_app_page(WebKitWebView* view);

// Answers the page's calls of the window's own operations (the handler
// "hollinShell"; the page's side is in the page API script): the folder
// picker, the link opener, the zoom, the message box behind confirm and
// alert, and the maximise toggle of the drag regions. Everything else is
// refused with a text. The message box's buttons are labelled by `host`,
// which outlives the window.
void install_shell_ops(WebKitUserContentManager* ucm, GtkWindow* window, WebKitWebView* view,
                       const WindowHost& host);

// Whether the link opener may open this address.
bool opener_allows(const char* url);

}  // namespace hollin
