#include "gtk/menu_bar.h"

#include <string>

namespace hollin {

namespace {

// What a menu entry acts on. Owned by the entry's widget.
struct Target {
    GtkWindow* window;
    WebKitWebView* view;
    MenuRole role;
    AboutInfo about;
};

void show_about(const Target& t) {
    GtkWidget* dlg = new_about_dialog(t.about, t.window);
    g_signal_connect(dlg, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dlg);
}

void edit(const Target& t, const char* command) {
    webkit_web_view_execute_editing_command(t.view, command);
}

void activate(GtkMenuItem*, gpointer data) {
    const Target& t = *static_cast<Target*>(data);
    switch (t.role) {
        case MenuRole::about:
            show_about(t);
            break;
        // Quitting and closing the one window are the same exit path.
        case MenuRole::quit:
        case MenuRole::close_window:
            gtk_window_close(t.window);
            break;
        case MenuRole::undo:
            edit(t, WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case MenuRole::redo:
            edit(t, WEBKIT_EDITING_COMMAND_REDO);
            break;
        case MenuRole::cut:
            edit(t, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case MenuRole::copy:
            edit(t, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case MenuRole::paste:
            edit(t, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case MenuRole::select_all:
            edit(t, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case MenuRole::minimize:
            gtk_window_iconify(t.window);
            break;
        case MenuRole::maximize:
            if (gtk_window_is_maximized(t.window))
                gtk_window_unmaximize(t.window);
            else
                gtk_window_maximize(t.window);
            break;
        case MenuRole::hide:
        case MenuRole::hide_others:
        case MenuRole::show_all:
        case MenuRole::separator:
            break;
    }
}

void free_target(gpointer data, GClosure*) {
    delete static_cast<Target*>(data);
}

GtkWidget* new_item(const MenuItem& item, const AppMenu& menu, GtkWindow* window,
                    WebKitWebView* view) {
    if (item.role == MenuRole::separator) return gtk_separator_menu_item_new();
    // Plain labels: no mnemonics and no accelerators, so Alt and Ctrl with a
    // letter reach the page; the menu bar key and the arrows walk the menus.
    GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(w, item.sensitive);
    auto* t = new Target{window, view, item.role, menu.about};
    g_signal_connect_data(w, "activate", G_CALLBACK(activate), t, free_target, GConnectFlags(0));
    return w;
}

void fill(GtkWidget* bar, const AppMenu& menu, GtkWindow* window, WebKitWebView* view) {
    for (const Submenu& s : menu.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_label(s.title.c_str());
        gtk_widget_set_sensitive(top, s.enabled);
        GtkWidget* sub = gtk_menu_new();
        for (const MenuItem& item : s.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), new_item(item, menu, window, view));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    gtk_widget_show_all(bar);
}

}  // namespace

GtkWidget* new_about_dialog(const AboutInfo& info, GtkWindow* parent) {
    GtkWidget* dlg = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dlg);
    gtk_about_dialog_set_program_name(about, info.name.c_str());
    gtk_about_dialog_set_version(about, info.version.c_str());
    gtk_about_dialog_set_comments(about, info.comments.c_str());
    // The logo is the window's own icon (the page's logo), drawn at the size
    // the dialog is made for: left to itself the dialog looks the logo up in
    // the icon theme and, for a program not installed there, shows the
    // toolkit's missing-image sign.
    GdkPixbuf* icon = parent ? gtk_window_get_icon(parent) : nullptr;
    if (icon) {
        GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_BILINEAR);
        gtk_about_dialog_set_logo(about, logo);
        if (logo) g_object_unref(logo);
    }
    // The toolkit words its title and button in the system's language; the
    // window may be in another, so both take the menu's words. The title is set
    // after the name, which would otherwise reset it.
    gtk_window_set_title(GTK_WINDOW(dlg), info.title.c_str());
    GtkWidget* close =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), GTK_RESPONSE_DELETE_EVENT);
    if (GTK_IS_BUTTON(close)) gtk_button_set_label(GTK_BUTTON(close), info.close.c_str());
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dlg), parent);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    return dlg;
}

GtkWidget* new_menu_bar(const AppMenu& menu, GtkWindow* window, WebKitWebView* view) {
    // The desktop's menu bar key (F10 unless the person chose another) opens the
    // bar: the one way to its entries, About among them, without a pointer. The
    // page takes no F10 of its own.
    GtkWidget* bar = gtk_menu_bar_new();
    fill(bar, menu, window, view);
    return bar;
}

void refill_menu_bar(GtkWidget* bar, const AppMenu& menu, GtkWindow* window, WebKitWebView* view) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    fill(bar, menu, window, view);
}

}  // namespace hollin
