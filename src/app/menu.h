#pragma once
#include <string>
#include <vector>

namespace hollin {

// What a menu entry does; the window module carries out each role itself.
enum class MenuRole {
    separator,
    about,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
    close_window,
};

struct MenuItem {
    MenuRole role = MenuRole::separator;
    std::string label;  // empty for a separator
    // Hide, Hide others and Show all exist for the menu's familiar shape but
    // have nothing to act on in this desktop; they are shown greyed out.
    bool sensitive = true;
};

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

// What the About dialog shows, in the language of the menu it belongs to.
struct AboutInfo {
    std::string name;
    std::string comments;
    std::string title;  // the dialog's title: the menu entry's own words
    std::string version;
    std::string close;  // the label of the button that closes it
};

// The application menu as data, with its labels in the language current
// while it was built. It carries no keyboard accelerators: every key goes to
// the page.
struct AppMenu {
    AboutInfo about;
    std::vector<Submenu> submenus;
};

AppMenu build_app_menu();

}  // namespace hollin
