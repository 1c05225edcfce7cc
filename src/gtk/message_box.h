#pragma once
#include <gtk/gtk.h>

#include <string>

#include "app/window_host.h"

namespace hollin {

// A message box over `parent`, not yet shown: a question has the buttons
// Cancel and OK, a message OK alone, labelled as given; Enter answers OK.
GtkWidget* new_message_box(GtkWindow* parent, const std::string& text, bool question,
                           const BoxButtons& labels);

}  // namespace hollin
