#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/menu.h"

namespace hollin {

// The About dialog, its texts from the menu's model and its logo from the
// parent's icon; not yet shown.
GtkWidget* new_about_dialog(const AboutInfo& info, GtkWindow* parent);

// A menu bar for the window, filled from the core's menu model.
GtkWidget* new_menu_bar(const AppMenu& menu, GtkWindow* window, WebKitWebView* view);

// Replaces the bar's entries with those of a newly built model (after a
// change of language); the old entries are destroyed.
void refill_menu_bar(GtkWidget* bar, const AppMenu& menu, GtkWindow* window, WebKitWebView* view);

}  // namespace hollin
