// Menus built from a menu resource: a dialog naming one in its template and a frame window show the
// same entries, with the texts as they are written.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <string>
#include <vector>

#include "helpers.h"
#include "platform/win/frame.h"
#include "platform/win/internal.h"

namespace {

// One line per entry of a menu bar, popups indented: "item TEXT", "popup TEXT", "separator", where
// TEXT is Qt's text, in which "&&" shows one '&' and "&x" would make x a mnemonic.
void describe(const QWidget* container, const std::string& indent, std::vector<std::string>& out) {
    for (const QAction* a : container->actions()) {
        if (a->isSeparator()) {
            out.push_back(indent + "separator");
        } else if (const QMenu* sub = a->menu()) {
            out.push_back(indent + "popup " + a->text().toStdString());
            describe(sub, indent + "  ", out);
        } else {
            out.push_back(indent + "item " + a->text().toStdString());
        }
    }
}

std::vector<std::string> entries(win::HWND window) {
    std::vector<std::string> out;
    auto* d = win::detail::dialog_of(window);
    if (d && d->menu_bar) describe(d->menu_bar, "", out);
    return out;
}

TEST(Menus, DialogAndFrameShowTheResourceTextsAsTheyAre) {
    // A resource text has no mnemonics: every '&' is a character of the text, as the topics a
    // frame appends at run time are, so Qt gets each one doubled.
    const struct {
        const char* name;
        const char* resource;  // the line in the menu resource
        const char* qt;        // the entry Qt holds
    } rows[] = {
        {"popup title with '&'", "popup \"A&B\"", "popup A&&B"},
        {"literal '&'", "  item 7 \"Save & Quit\"", "  item Save && Quit"},
        {"'&&' is two characters", "  item 8 \"R&&D\"", "  item R&&&&D"},
        {"'&x' is no mnemonic", "  item 9 \"&File\"", "  item &&File"},
        {"separator", "  separator", "  separator"},
        {"CP932 text", "  item 10 \"ファイル選択形式\"", "  item ファイル選択形式"},
        {"control character shown as '?'", "  item 11 \"line\\nfeed\"", "  item line?feed"},
        {"end of popup", "end", nullptr},
        {"command on the bar", "item 12 \"Help&\"", "item Help&&"},
    };
    std::string menu = "menu AMPMENU\n";
    std::vector<std::string> expected, names;
    for (const auto& r : rows) {
        menu += std::string(r.resource) + "\n";
        if (!r.qt) continue;
        expected.emplace_back(r.qt);
        names.emplace_back(r.name);
    }
    add_template(menu);
    add_template("dialog AMPDIALOG\nrect 0 0 100 40\nfont 11 \"ＭＳ ゴシック\"\nmenu AMPMENU\n");

    Recorder r;
    const struct {
        const char* kind;
        win::HWND window;
    } windows[] = {
        {"dialog", win::CreateDialog("AMPDIALOG", win::NULL_HWND, r)},
        {"frame", win::CreateWindow("frame", win::WS_OVERLAPPEDWINDOW, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                    win::CW_USEDEFAULT, win::CW_USEDEFAULT, "AMPMENU", r)},
    };
    for (const auto& w : windows) {
        ASSERT_NE(w.window, win::NULL_HWND) << w.kind;
        const std::vector<std::string> got = entries(w.window);
        ASSERT_EQ(got.size(), expected.size()) << w.kind;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << w.kind << ": " << names[i];

        // The entries are commands of the window, found by id through the menu's handle too.
        const win::HMENU bar = win::GetMenu(w.window);
        EXPECT_EQ(win::GetMenuState(bar, 9, win::MF_BYCOMMAND), 0u) << w.kind;
        win::EnableMenuItem(bar, 9, win::MF_BYCOMMAND | win::MF_GRAYED);
        EXPECT_EQ(win::GetMenuState(bar, 9, win::MF_BYCOMMAND), win::MF_GRAYED) << w.kind;
        auto* d = win::detail::dialog_of(w.window);
        ASSERT_NE(d->menu_actions.count(7), 0u) << w.kind;
        r.log.clear();
        d->menu_actions.at(7)->trigger();
        EXPECT_EQ(r.log, (std::vector<std::string>{"command 7 0"})) << w.kind;
        win::DestroyWindow(w.window);
    }
}

}  // namespace
