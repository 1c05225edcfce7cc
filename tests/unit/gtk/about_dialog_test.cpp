/*
 * Checks the About dialog in three languages. A top-level window first gets the embedded /logo.png
 * as its icon. For each language, the dialog built from the app menu's about entry must show a
 * 128×128 logo, the version, the program name, the translated title and close label, and be
 * transient for that window. Without a display the test is skipped, and it ends by switching back
 * to "zh".
 */
#include <gtest/gtest.h>

#include <string>

#include "app/menu.h"
#include "gtk/assets.h"
#include "gtk/menu_bar.h"
#include "i18n/lang.h"

namespace hollin {
namespace {

// The page's logo as the window carries it for its icon.
GdkPixbuf* logo_pixbuf() {
    // Returns nullptr if the asset is missing or the loader yields no image. The extra reference
    // taken before the loader is released keeps the pixbuf alive, and the caller must unref it.
    Result<PageAsset> logo = lookup_page_file("/logo.png");
    if (!logo) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->bytes.data()),
                            logo->bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The label of the dialog's button that closes it.
std::string close_label(GtkWidget* dlg) {
    // The close button is found through its GTK_RESPONSE_DELETE_EVENT response, and an empty label
    // results when no button carries that response.
    GtkWidget* close =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), GTK_RESPONSE_DELETE_EVENT);
    return GTK_IS_BUTTON(close) ? gtk_button_get_label(GTK_BUTTON(close)) : "";
}

struct AboutCase {
    const char* lang;
    const char* title;
    const char* close;
};

TEST(AboutDialog, ShowsTheLogoTheVersionAndTheMenusWords) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkPixbuf* icon = logo_pixbuf();
    ASSERT_NE(icon, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // The window keeps its own reference to the icon, so the local one can be dropped here.
    g_object_unref(icon);

    const AboutCase cases[] = {
        {"zh", "关于 Hollin", "关闭"},
        {"en", "About Hollin", "Close"},
        {"ja", "Hollin について", "閉じる"},
    };
    for (const AboutCase& c : cases) {
        apply_lang(c.lang);
        GtkWidget* dlg = new_about_dialog(build_app_menu().about, GTK_WINDOW(window));
        GtkAboutDialog* about = GTK_ABOUT_DIALOG(dlg);
        GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
        ASSERT_NE(logo, nullptr) << c.lang;
        EXPECT_EQ(gdk_pixbuf_get_width(logo), 128) << c.lang;
        EXPECT_EQ(gdk_pixbuf_get_height(logo), 128) << c.lang;
        EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.1.3") << c.lang;
        EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Hollin") << c.lang;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), c.title) << c.lang;
        EXPECT_EQ(close_label(dlg), c.close) << c.lang;
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dlg)), GTK_WINDOW(window)) << c.lang;
        gtk_widget_destroy(dlg);
    }
    // This leaves the process language at "zh" for whatever runs afterwards.
    apply_lang("zh");
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace hollin
