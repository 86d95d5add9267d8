// Templates are data: the parser, and the built-in dialogs hold the controls the programs address.
#include <gtest/gtest.h>

#include <QFile>

#include <set>

#include "helpers.h"
#include "platform/win/template.h"

using namespace win::res;

// Feeds template text to parse_dialog and parse_menu and checks what comes back, first on small
// inline samples, then on the resources under the Qt path :/zol. A parse result carries either a
// value or an error message, so the tests look at value before they read through it. The Template
// tests pin the grammar and the error texts. The Resources tests hold the shipped dialogs and the
// main menu against expected ids, kinds and sizes, so a change to a resource and to its
// expectations must be made together.
TEST(Template, ParsesDialogWithControlsAndStyles) {
    auto p = parse_dialog(
        "# a comment\n"
        "dialog SAMPLE\n"
        "rect 10 20 100 50\n"
        "caption \"見出し \\\"q\\\"\"\n"
        "font 11 \"ＭＳ ゴシック\"\n"
        "menu SomeMenu\n"
        "style visible minimizebox\n"
        "control 118 edit \"\" 10 13 86 12 password autohscroll tabstop\n"
        "control -1 static \"ファイル：\" 5 5 40 8 right\n");
    // ASSERT rather than EXPECT, because the next line dereferences the value; on failure the
    // parser's own message is printed.
    ASSERT_TRUE(p.value) << p.error;
    const DialogTemplate& d = *p.value;
    EXPECT_EQ(d.name, "SAMPLE");
    EXPECT_EQ(d.rect, (DialogRect{10, 20, 100, 50}));
    // After the C++ escapes are gone the template still holds \"q\", and the parser must turn that
    // into plain quotes inside the caption.
    EXPECT_EQ(d.caption, cp932("見出し \"q\""));
    EXPECT_EQ(d.font_face, cp932("ＭＳ ゴシック"));
    EXPECT_EQ(d.font_points, 11);
    EXPECT_EQ(d.menu, "SomeMenu");
    // Style words combine as bits, and comparing for equality also proves that no style beyond the
    // two named was set.
    EXPECT_EQ(d.styles, style_visible | style_minimizebox);
    ASSERT_EQ(d.controls.size(), 2u);
    EXPECT_EQ(d.controls[0].id, 118);
    EXPECT_EQ(d.controls[0].kind, ControlKind::edit);
    EXPECT_EQ(d.controls[0].styles, style_password | style_autohscroll | style_tabstop);
    // A negative id is accepted and kept with its sign.
    EXPECT_EQ(d.controls[1].id, -1);
    EXPECT_EQ(d.controls[1].text, cp932("ファイル："));
    EXPECT_EQ(d.controls[1].rect, (DialogRect{5, 5, 40, 8}));
}

// One refused input: a label for the test's name, the template text, and what the error must
// mention.
struct BadTemplate {
    const char* what;
    const char* text;
    // Matched as a substring, so the rest of the message can be reworded without touching the
    // rows.
    const char* message_part;
    // GoogleTest finds this by argument-dependent lookup and prints the label; without it a
    // failure would show the struct as raw bytes.
    friend void PrintTo(const BadTemplate& b, std::ostream* os) { *os << b.what; }
};

class TemplateErrors : public testing::TestWithParam<BadTemplate> {};

// Checks both halves of a refusal: no value is handed out, and the error contains the row's
// message part.
TEST_P(TemplateErrors, NamesTheLineAndTheFault) {
    auto p = parse_dialog(GetParam().text);
    EXPECT_FALSE(p.value);
    EXPECT_NE(p.error.find(GetParam().message_part), std::string::npos) << p.error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateErrors,
    testing::Values(
        BadTemplate{"empty", "", "empty template"}, BadTemplate{"no dialog line", "rect 0 0 1 1\n", "line 1"},
        BadTemplate{"no rect", "dialog A\n", "no rect"},
        BadTemplate{"unknown kind", "dialog A\nrect 0 0 9 9\ncontrol 1 slider \"\" 0 0 1 1\n", "line 3"},
        BadTemplate{"unknown style", "dialog A\nrect 0 0 9 9\ncontrol 1 edit \"\" 0 0 1 1 shiny\n", "shiny"},
        BadTemplate{"short rectangle", "dialog A\nrect 0 0 9 9\ncontrol 1 edit \"\" 0 0 1\n", "line 3"},
        BadTemplate{"negative size", "dialog A\nrect 0 0 -9 9\n", "line 2"},
        BadTemplate{"open text", "dialog A\ncaption \"abc\n", "unterminated"},
        // a text the code page cannot hold cannot be shown by the programs either
        BadTemplate{"not in CP932", "dialog A\ncaption \"\xc3\xa9\"\n", "line 2"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a test name, so "no dialog
        // line" becomes no_dialog_line. Labels must stay distinct after this replacement.
        std::string n = info.param.what;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Template, ParsesNestedMenuAndRefusesUnclosedPopup) {
    auto m = parse_menu(
        "menu M\npopup \"ア\"\n item 101 \"新規\"\n separator\n item 103 \"終了\"\nend\nitem 181 \"ヘルプ\"\n");
    ASSERT_TRUE(m.value) << m.error;
    ASSERT_EQ(m.value->items.size(), 2u);
    // The separator counts as an entry, which puts id 103 at index 2; the item after "end" lands
    // on the top level.
    ASSERT_EQ(m.value->items[0].items.size(), 3u);
    EXPECT_TRUE(m.value->items[0].items[1].separator);
    EXPECT_EQ(m.value->items[0].items[2].id, 103);
    EXPECT_EQ(m.value->items[1].id, 181);
    EXPECT_EQ(m.value->items[1].text, cp932("ヘルプ"));

    // Input that runs out before "end" is refused rather than closed silently.
    EXPECT_FALSE(parse_menu("menu M\npopup \"a\"\nitem 1 \"b\"\n").value);
    EXPECT_FALSE(parse_menu("menu M\nseparator\n").value);
}

// The built-in resources: every dialog holds the controls its program addresses, by id and kind.
struct Expected {
    // Also the file name of the resource, without its .dlg ending.
    const char* dialog;
    // Looked up by id, so the order within a row is free.
    std::vector<std::pair<int, ControlKind>> controls;
    DialogRect size;  // only cx and cy are compared; 0 where the layout is ours
    // The font and size a row gets when it leaves them out; of the rows below only KIRAVU_FILEDLG
    // sets its own.
    const char* font = "ＭＳ ゴシック";
    int points = 11;
};

TEST(Resources, DialogsHoldTheControlsTheProgramsAddress) {
    using K = ControlKind;
    const Expected table[] = {
        {"OKBOX",
         {{1, K::default_button}, {7, K::push_button}, {2, K::push_button}, {6, K::push_button}},
         {}},
        {"FILEDLG",
         {{105, K::edit},
          {104, K::push_button},
          {2, K::push_button},
          {106, K::static_text},
          {107, K::static_text},
          {108, K::list_box},
          {109, K::list_box},
          {110, K::combo_box},
          {111, K::combo_box},
          {112, K::static_text},
          {113, K::static_text}},
         {}},
        {"KIRAVU_FILEDLG",
         {{106, K::edit},
          {118, K::push_button},
          {2, K::push_button},
          {107, K::static_text},
          {108, K::static_text},
          {109, K::list_box},
          {110, K::list_box},
          {111, K::combo_box},
          {112, K::combo_box},
          {113, K::static_text},
          {114, K::static_text},
          {115, K::group_box},
          {116, K::radio_button},
          {117, K::radio_button}},
         {0, 0, 241, 115},
         "System",
         12},
        {"CASE_BOX",
         {{140, K::radio_button}, {141, K::radio_button}, {1, K::default_button}, {2, K::push_button}},
         {}},
        {"OVER_WRITE_BOX",
         {{142, K::radio_button},
          {143, K::radio_button},
          {144, K::radio_button},
          {1, K::default_button},
          {2, K::push_button}},
         {}},
        {"SELECT_METHOD",
         {{148, K::radio_button},
          {149, K::radio_button},
          {150, K::radio_button},
          {1, K::default_button},
          {2, K::push_button}},
         {}},
        {"UNSAFTRDO",
         {{169, K::radio_button}, {168, K::radio_button}, {1, K::default_button}, {2, K::push_button}},
         {}},
        {"ADDLCKNAM",
         {{160, K::static_text},
          {159, K::static_text},
          {161, K::static_text},
          {162, K::edit},
          {1, K::default_button},
          {2, K::push_button}},
         {0, 0, 250, 43}},
        {"FREEFILENAM",
         {{163, K::static_text},
          {164, K::static_text},
          {165, K::static_text},
          {166, K::edit},
          {1, K::default_button},
          {2, K::push_button}},
         {0, 0, 248, 43}},
        {"RENDELLCK",
         {{170, K::static_text},
          {171, K::static_text},
          {172, K::static_text},
          {173, K::edit},
          {174, K::static_text},
          {175, K::static_text},
          {177, K::push_button},
          {176, K::push_button},
          {2, K::push_button},
          {1, K::default_button}},
         {0, 0, 249, 42}},
        {"WINZOL",
         {{117, K::group_box},   {118, K::edit},        {119, K::check_box},   {120, K::static_text},
          {121, K::list_box},    {122, K::static_text}, {123, K::combo_box},   {124, K::static_text},
          {125, K::edit},        {126, K::list_box},    {145, K::list_box},    {146, K::list_box},
          {127, K::combo_box},   {128, K::static_text}, {129, K::static_text}, {132, K::push_button},
          {133, K::list_box},    {151, K::list_box},    {152, K::list_box},    {134, K::combo_box},
          {135, K::static_text}, {136, K::edit},        {137, K::owner_draw},  {138, K::push_button},
          {139, K::push_button}, {114, K::static_text}, {115, K::static_text}, {154, K::static_text},
          {155, K::static_text}, {156, K::static_text}, {157, K::static_text}, {158, K::static_text},
          {180, K::static_text}, {182, K::push_button}},
         {}},
    };
    for (const auto& e : table) {
        QFile f(QStringLiteral(":/zol/dialogs/%1.dlg").arg(QString::fromLatin1(e.dialog)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << e.dialog;
        auto p = parse_dialog(f.readAll().toStdString());
        ASSERT_TRUE(p.value) << e.dialog << ": " << p.error;
        // Every control needs its own id, labels included: two controls with id -1 in one dialog
        // would fail here.
        std::set<int> seen;
        for (const auto& c : p.value->controls)
            EXPECT_TRUE(seen.insert(c.id).second) << e.dialog << " repeats id " << c.id;
        // With ids unique on both sides, equal counts plus the lookups below mean the dialog has
        // no control the row omits.
        EXPECT_EQ(p.value->controls.size(), e.controls.size()) << e.dialog;
        for (auto [id, kind] : e.controls) {
            // The init-capture copies id because C++17 lambdas cannot capture a structured binding
            // directly.
            auto it = std::find_if(p.value->controls.begin(), p.value->controls.end(),
                                   [id = id](const auto& c) { return c.id == id; });
            ASSERT_NE(it, p.value->controls.end()) << e.dialog << " lacks " << id;
            EXPECT_EQ(it->kind, kind) << e.dialog << " " << id;
        }
        // A zero width skips both comparisons, so a row that gives a size must give a nonzero cx.
        if (e.size.cx) {
            EXPECT_EQ(p.value->rect.cx, e.size.cx) << e.dialog;
            EXPECT_EQ(p.value->rect.cy, e.size.cy) << e.dialog;
        }
        EXPECT_EQ(p.value->font_face, cp932(e.font)) << e.dialog;
        EXPECT_EQ(p.value->font_points, e.points) << e.dialog;
    }
}

TEST(Resources, MainDialogGeometryAndMenu) {
    QFile f(QStringLiteral(":/zol/dialogs/WINZOL.dlg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // value() throws if the parse failed, which ends the test; d is an object of its own and
    // outlives the temporary result.
    auto d = parse_dialog(f.readAll().toStdString()).value.value();
    // An unknown id yields an empty rectangle, which fails the comparisons below instead of
    // stopping the test.
    auto rect_of = [&](int id) {
        for (const auto& c : d.controls)
            if (c.id == id) return c.rect;
        return DialogRect{};
    };
    // The three list boxes must share one rectangle exactly, as must the three in the next line.
    for (int id : {126, 145, 146}) EXPECT_EQ(rect_of(id), (DialogRect{120, 50, 80, 57})) << id;
    for (int id : {133, 151, 152}) EXPECT_EQ(rect_of(id), (DialogRect{5, 159, 266, 61})) << id;
    EXPECT_EQ(rect_of(137).cx, 20);
    EXPECT_EQ(rect_of(137).cy, 20);
    EXPECT_EQ(d.menu, "WinZolMenu");

    QFile mf(QStringLiteral(":/zol/menus/WinZolMenu.menu"));
    ASSERT_TRUE(mf.open(QIODevice::ReadOnly));
    auto m = parse_menu(mf.readAll().toStdString());
    ASSERT_TRUE(m.value) << m.error;
    // Flattens the menu in file order: a popup contributes its items but not itself, a top-level
    // entry without items its own id.
    std::vector<int> ids;
    for (const auto& top : m.value->items) {
        if (top.items.empty()) ids.push_back(top.id);
        for (const auto& i : top.items)
            if (!i.separator) ids.push_back(i.id);
    }
    // Order is compared too, so moving an item fails the test even when no id changes.
    EXPECT_EQ(ids, (std::vector<int>{101, 102, 103, 130, 147, 153, 167, 131, 181}));
    // The indexes count separators as entries, and the text begins with a full-width space that
    // belongs to it.
    EXPECT_EQ(m.value->items[1].items[2].text, cp932("　ロック選択形式"));
}
