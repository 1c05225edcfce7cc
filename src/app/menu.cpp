/*
 * Builds the application menu as plain data, with each label passed through tr, so its words are
 * those of the language current at the call and a language change needs a fresh build. The small
 * helpers make single entries, and build_app_menu fills the About text and three submenus.
 */
#include "app/menu.h"

#include "i18n/messages.h"

namespace hollin {

namespace {

MenuItem item(MenuRole role, const char* key, bool sensitive = true) {
    return MenuItem{role, tr(key), sensitive};
}

// A default MenuItem has the separator role and an empty label, which is all a separator is.
MenuItem separator() {
    return MenuItem{};
}

}  // namespace

AppMenu build_app_menu() {
    AppMenu m;
    m.about =
        AboutInfo{"Hollin", tr("自动写代码机器人"), tr("关于 Hollin"), HOLLIN_VERSION, tr("关闭")};

    // The first submenu's title is the bare name, not passed through tr, unlike the Edit and
    // Window titles.
    Submenu app{"Hollin", true, {}};
    app.items.push_back(item(MenuRole::about, "关于 Hollin"));
    app.items.push_back(separator());
    app.items.push_back(item(MenuRole::hide, "隐藏 Hollin", false));
    app.items.push_back(item(MenuRole::hide_others, "隐藏其他", false));
    app.items.push_back(item(MenuRole::show_all, "全部显示", false));
    app.items.push_back(separator());
    app.items.push_back(item(MenuRole::quit, "退出 Hollin"));

    Submenu edit{tr("编辑"), true, {}};
    edit.items.push_back(item(MenuRole::undo, "撤销"));
    edit.items.push_back(item(MenuRole::redo, "重做"));
    edit.items.push_back(separator());
    edit.items.push_back(item(MenuRole::cut, "剪切"));
    edit.items.push_back(item(MenuRole::copy, "复制"));
    edit.items.push_back(item(MenuRole::paste, "粘贴"));
    edit.items.push_back(item(MenuRole::select_all, "全选"));

    Submenu window{tr("窗口"), true, {}};
    window.items.push_back(item(MenuRole::minimize, "最小化"));
    window.items.push_back(item(MenuRole::maximize, "缩放"));
    window.items.push_back(separator());
    window.items.push_back(item(MenuRole::close_window, "关闭窗口"));

    m.submenus = {std::move(app), std::move(edit), std::move(window)};
    return m;
}

}  // namespace hollin
