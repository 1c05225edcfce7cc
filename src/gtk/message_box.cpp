#include "gtk/message_box.h"

namespace hollin {

namespace {

// A button whose label is shown as written: no underscore in it is taken
// for a mnemonic.
void add_button(GtkDialog* dlg, const std::string& label, int response) {
    GtkWidget* button = gtk_dialog_add_button(dlg, label.c_str(), response);
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
}

}  // namespace

GtkWidget* new_message_box(GtkWindow* parent, const std::string& text, bool question,
                           const BoxButtons& labels) {
    GtkWidget* dlg = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), "Hollin");
    // The toolkit's stock buttons speak the system's language; these speak
    // the page's.
    if (question) add_button(GTK_DIALOG(dlg), labels.cancel, GTK_RESPONSE_CANCEL);
    add_button(GTK_DIALOG(dlg), labels.ok, GTK_RESPONSE_OK);
    // Enter answers OK and Escape or closing the box answers Cancel, as the
    // browser's own confirm does.
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    return dlg;
}

}  // namespace hollin
