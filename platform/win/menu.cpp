// Menus of dialogs and frame windows: the one builder that turns a menu resource into a window's
// menu bar, and menus changed at run time by handle or by command id.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <memory>
#include <vector>

#include "platform/win/frame.h"
#include "platform/win/internal.h"

namespace win {

struct MenuObject {
    QPointer<QMenuBar> bar;  // a window's menu bar, or
    QPointer<QMenu> menu;    // a popup
};

namespace detail {

namespace {

// Menu texts have no mnemonics: every '&' is shown, whether it comes from a resource or from the
// topics of a help library anyone may have made, and so are control characters, as "?".
QString menu_text(std::string_view cp932) {
    QString q = to_shown(cp932);
    q.replace(QLatin1Char('&'), QLatin1String("&&"));
    return q;
}

std::vector<std::unique_ptr<MenuObject>>& menu_objects() {
    static std::vector<std::unique_ptr<MenuObject>> m;
    return m;
}

HMENU new_menu_object(QMenuBar* bar, QMenu* menu) {
    auto m = std::make_unique<MenuObject>();
    m->bar = bar;
    m->menu = menu;
    menu_objects().push_back(std::move(m));
    return menu_objects().back().get();
}

QWidget* container_of(HMENU menu) {
    if (!menu) return nullptr;
    if (menu->bar) return menu->bar;
    return menu->menu;
}

QAction* add_command(QWidget* container, int id, std::string_view text) {
    QAction* a = new QAction(menu_text(text), container);
    a->setData(id);
    container->addAction(a);
    QObject::connect(a, &QAction::triggered, a, [a, id] {
        // The window is found when the command runs: a popup may be filled before it is attached.
        Window* w = window_of_widget(a->parent());
        if (w && w->is_dialog) deliver(*static_cast<Dialog*>(w), WM_COMMAND, static_cast<WPARAM>(id), 0);
    });
    return a;
}

void build_menu(Dialog& d, QMenuBar* bar, QMenu* into, const std::vector<res::MenuItem>& items) {
    for (const auto& item : items) {
        if (item.separator) {
            if (into) into->addSeparator();
            continue;
        }
        if (!item.items.empty()) {
            QMenu* sub = into ? into->addMenu(menu_text(item.text)) : bar->addMenu(menu_text(item.text));
            build_menu(d, bar, sub, item.items);
            continue;
        }
        d.menu_actions[item.id] = add_command(into ? static_cast<QWidget*>(into) : bar, item.id, item.text);
    }
}

// A command is looked for in the popups too, as the window system does.
QAction* command_in(QWidget* container, UINT id) {
    for (QAction* a : container->actions()) {
        if (QMenu* sub = a->menu()) {
            if (QAction* found = command_in(sub, id)) return found;
        } else if (!a->isSeparator() && a->data().isValid() && a->data().toUInt() == id) {
            return a;
        }
    }
    return nullptr;
}

QAction* action_at(HMENU menu, UINT item, UINT flags) {
    QWidget* c = container_of(menu);
    if (!c) return nullptr;
    if (flags & MF_BYPOSITION) {
        const QList<QAction*> actions = c->actions();
        return item < static_cast<UINT>(actions.size()) ? actions[item] : nullptr;
    }
    return command_in(c, item);
}

}  // namespace

QMenuBar* add_menu_bar(Dialog& d, QWidget* top, std::string_view menu_name) {
    if (menu_name.empty()) return nullptr;
    auto m = menu_template(menu_name);
    if (!m) return nullptr;
    d.menu_bar = new QMenuBar(top);
    d.menu_bar->setNativeMenuBar(false);
    build_menu(d, d.menu_bar, nullptr, m->items);
    return d.menu_bar;
}

}  // namespace detail

using namespace detail;

// ---- By command id ----

void EnableMenuItem(HWND window, int id, UINT enable) {
    Dialog* d = dialog_of(window);
    if (!d) return;
    auto it = d->menu_actions.find(id);
    if (it != d->menu_actions.end()) it->second->setEnabled(!(enable & MF_GRAYED));
}

void CheckMenuItem(HWND window, int id, UINT check) {
    Dialog* d = dialog_of(window);
    if (!d) return;
    auto it = d->menu_actions.find(id);
    if (it != d->menu_actions.end()) {
        it->second->setCheckable(true);
        it->second->setChecked(check & MF_CHECKED);
    }
}

// ---- By handle ----

HMENU GetMenu(HWND window) {
    Dialog* d = dialog_of(window);
    if (!d || !d->menu_bar) return nullptr;
    for (const auto& m : menu_objects())
        if (m->bar == d->menu_bar) return m.get();
    return new_menu_object(d->menu_bar, nullptr);
}

HMENU CreatePopupMenu() { return new_menu_object(nullptr, new QMenu); }

bool AppendMenu(HMENU menu, UINT flags, std::uintptr_t item, std::string_view text) {
    QWidget* c = container_of(menu);
    if (!c) return false;
    if (flags & MF_SEPARATOR) {
        if (menu->menu)
            menu->menu->addSeparator();
        else
            menu->bar->addSeparator();
        return true;
    }
    if (flags & MF_POPUP) {
        auto* popup = reinterpret_cast<HMENU>(item);
        if (!popup || !popup->menu) return false;
        QMenu* sub = popup->menu;
        sub->setParent(c, sub->windowFlags());  // owned by the menu it is attached to from now on
        sub->setTitle(menu_text(text));
        sub->setFont(c->font());
        if (menu->menu)
            menu->menu->addMenu(sub);
        else
            menu->bar->addMenu(sub);
        return true;
    }
    add_command(c, static_cast<int>(item), text);
    return true;
}

int GetMenuItemCount(HMENU menu) {
    QWidget* c = container_of(menu);
    return c ? static_cast<int>(c->actions().size()) : -1;
}

bool DeleteMenu(HMENU menu, UINT item, UINT flags) {
    QAction* a = action_at(menu, item, flags);
    if (!a) return false;
    container_of(menu)->removeAction(a);
    if (QMenu* sub = a->menu())
        sub->deleteLater();  // a popup goes with its entry
    else if (a->parent() == container_of(menu))
        delete a;
    return true;
}

void EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    if (QAction* a = action_at(menu, item, flags)) a->setEnabled(!(flags & MF_GRAYED));
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    QAction* a = action_at(menu, item, flags);
    if (!a) return static_cast<UINT>(-1);
    UINT state = a->isEnabled() ? 0 : MF_GRAYED;
    if (a->isSeparator()) state |= MF_SEPARATOR;
    if (a->menu()) {
        state |= MF_POPUP;
        if (menu->bar && menu->bar->activeAction() == a && a->menu()->isVisible()) state |= MF_HILITE;
    }
    return state;
}

void DrawMenuBar(HWND window) {
    if (Dialog* d = dialog_of(window); d && d->menu_bar) d->menu_bar->update();
}

}  // namespace win
