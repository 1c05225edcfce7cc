/*
 * Builds the application menu under each language and checks its three submenus: titles, item
 * labels, roles, which items can be used, and the about dialog's texts. labels() flattens a
 * submenu to its labels, with "-" for each separator, so one vector comparison checks order and
 * content. The tests switch the process-wide language and set it back to zh at the end.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include "i18n/lang.h"

namespace hollin {
namespace {

// A separator's label is ignored and shown as "-", so labels compare by position alone.
std::vector<std::string> labels(const Submenu& s) {
    std::vector<std::string> out;
    for (const MenuItem& i : s.items) out.push_back(i.role == MenuRole::separator ? "-" : i.label);
    return out;
}

TEST(Menu, ChineseShapeRolesAndLabels) {
    apply_lang("zh");
    AppMenu m = build_app_menu();
    ASSERT_EQ(m.submenus.size(), 3u);
    EXPECT_EQ(m.about.name, "Hollin");
    EXPECT_EQ(m.about.comments, "自动写代码机器人");
    EXPECT_EQ(m.about.title, "关于 Hollin");
    EXPECT_EQ(m.about.version, "0.1.3");
    EXPECT_EQ(m.about.close, "关闭");
    EXPECT_EQ(m.submenus[0].title, "Hollin");
    EXPECT_EQ(m.submenus[1].title, "编辑");
    EXPECT_EQ(m.submenus[2].title, "窗口");
    EXPECT_EQ(labels(m.submenus[0]),
              (std::vector<std::string>{"关于 Hollin", "-", "隐藏 Hollin", "隐藏其他", "全部显示",
                                        "-", "退出 Hollin"}));
    EXPECT_EQ(labels(m.submenus[1]),
              (std::vector<std::string>{"撤销", "重做", "-", "剪切", "复制", "粘贴", "全选"}));
    EXPECT_EQ(labels(m.submenus[2]), (std::vector<std::string>{"最小化", "缩放", "-", "关闭窗口"}));

    // Roles of all three submenus in order: 18 entries, 14 labelled and 4 separators.
    const std::vector<MenuRole> roles = {
        MenuRole::about,     MenuRole::separator,   MenuRole::hide,     MenuRole::hide_others,
        MenuRole::show_all,  MenuRole::separator,   MenuRole::quit,     MenuRole::undo,
        MenuRole::redo,      MenuRole::separator,   MenuRole::cut,      MenuRole::copy,
        MenuRole::paste,     MenuRole::select_all,  MenuRole::minimize, MenuRole::maximize,
        MenuRole::separator, MenuRole::close_window};
    std::vector<MenuRole> got;
    int labelled = 0, separators = 0;
    for (const Submenu& s : m.submenus) {
        EXPECT_TRUE(s.enabled);
        for (const MenuItem& i : s.items) {
            got.push_back(i.role);
            (i.role == MenuRole::separator ? separators : labelled)++;
            // Items with role hide, hide_others or show_all must have sensitive false; every other
            // item, separators included, must have it true.
            bool mac_only = i.role == MenuRole::hide || i.role == MenuRole::hide_others ||
                            i.role == MenuRole::show_all;
            EXPECT_EQ(i.sensitive, !mac_only) << i.label;
        }
    }
    EXPECT_EQ(got, roles);
    EXPECT_EQ(labelled, 14);
    EXPECT_EQ(separators, 4);
}

// An empty app or edit list skips that check. A window list of 4 is compared whole; one of 2
// checks only the second label.
struct LangCase {
    const char* lang;
    std::vector<std::string> titles;
    std::vector<std::string> app, edit, window;
    std::string comments;
    std::string about_title, close;
};

TEST(Menu, LabelsFollowTheLanguage) {
    const LangCase cases[] = {
        {"en",
         {"Hollin", "Edit", "Window"},
         {"About Hollin", "-", "Hide Hollin", "Hide Others", "Show All", "-", "Quit Hollin"},
         {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"},
         {"Minimize", "Zoom", "-", "Close Window"},
         "Automatic coding bot",
         "About Hollin",
         "Close"},
        {"ja",
         {"Hollin", "編集", "ウインドウ"},
         {},
         {},
         {"-", "拡大/縮小"},
         "自動コーディングロボット",
         "Hollin について",
         "閉じる"},
    };
    for (const LangCase& c : cases) {
        apply_lang(c.lang);
        AppMenu m = build_app_menu();
        ASSERT_EQ(m.submenus.size(), 3u);
        std::vector<std::string> titles;
        for (const Submenu& s : m.submenus) titles.push_back(s.title);
        EXPECT_EQ(titles, c.titles) << c.lang;
        EXPECT_EQ(m.about.name, "Hollin");
        EXPECT_EQ(m.about.comments, c.comments) << c.lang;
        // The dialog's title is the menu entry's own words; the version is never translated.
        EXPECT_EQ(m.about.title, c.about_title) << c.lang;
        EXPECT_EQ(m.about.title, m.submenus[0].items[0].label) << c.lang;
        EXPECT_EQ(m.about.close, c.close) << c.lang;
        EXPECT_EQ(m.about.version, "0.1.3") << c.lang;
        if (!c.app.empty()) {
            EXPECT_EQ(labels(m.submenus[0]), c.app);
        }
        if (!c.edit.empty()) {
            EXPECT_EQ(labels(m.submenus[1]), c.edit);
        }
        if (c.window.size() == 4) {
            EXPECT_EQ(labels(m.submenus[2]), c.window);
        }
        if (c.window.size() == 2) {
            EXPECT_EQ(m.submenus[2].items[1].label, c.window[1]);
        }
    }
    // The language is set back to zh, so later tests start from Chinese.
    apply_lang("zh");
}

// Labels are fixed when the menu is built: the menu made before the switch keeps its Chinese
// title, and only a new build shows English.
TEST(Menu, MenuBuiltBeforeASwitchKeepsItsLabels) {
    apply_lang("zh");
    AppMenu before = build_app_menu();
    apply_lang("en");
    AppMenu after = build_app_menu();
    EXPECT_EQ(before.submenus[1].title, "编辑");
    EXPECT_EQ(after.submenus[1].title, "Edit");
    EXPECT_EQ(after.submenus[0].items[0].label, "About Hollin");
    apply_lang("zh");
}

}  // namespace
}  // namespace hollin
