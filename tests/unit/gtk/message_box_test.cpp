/*
 * Checks that new_message_box labels its buttons in the language set by apply_lang, not the
 * system's. A question box gets OK and Cancel, a plain message gets only OK, and labels passed in
 * are shown literally with no mnemonic underline. Without a display gtk_init_check fails and the
 * test is skipped.
 */
#include "gtk/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/lang.h"

namespace hollin {
namespace {

// Returns an empty string when the dialog has no button for that response, so a box without Cancel
// compares equal to "".
std::string label_of(GtkWidget* dlg, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), response);
    return GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// The system's language here is English; the box follows the page's.
TEST(MessageBox, ButtonsSpeakThePagesLanguage) {
    // Sets the system language to English before GTK starts, so a zh or ja label can only have
    // come from apply_lang.
    setenv("LANGUAGE", "en_US", 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    struct Case {
        const char* lang;
        const char* ok;
        const char* cancel;
    };
    const Case cases[] = {
        {"zh", "确定", "取消"},
        {"en", "OK", "Cancel"},
        {"ja", "はい", "キャンセル"},
    };
    for (const Case& c : cases) {
        apply_lang(c.lang);
        GtkWidget* question =
            new_message_box(GTK_WINDOW(window), "删除任务「a」？", true, box_buttons());
        EXPECT_EQ(label_of(question, GTK_RESPONSE_OK), c.ok) << c.lang;
        EXPECT_EQ(label_of(question, GTK_RESPONSE_CANCEL), c.cancel) << c.lang;
        gtk_widget_destroy(question);
        GtkWidget* message = new_message_box(GTK_WINDOW(window), "x", false, box_buttons());
        EXPECT_EQ(label_of(message, GTK_RESPONSE_OK), c.ok) << c.lang;
        EXPECT_EQ(label_of(message, GTK_RESPONSE_CANCEL), "") << c.lang;
        gtk_widget_destroy(message);
    }
    // A label is shown as written, underscores and all.
    GtkWidget* box = new_message_box(GTK_WINDOW(window), "x", true, {"_Yes", "No_"});
    GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(yes)));
    EXPECT_EQ(label_of(box, GTK_RESPONSE_OK), "_Yes");
    gtk_widget_destroy(box);
    // Sets the language back to zh so the last case's ja does not carry over into later tests.
    apply_lang("zh");
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace hollin
