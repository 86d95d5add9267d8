// Text conversion at the edge, fonts, resources and drawing.
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/dos/cp932.h"
#include "platform/dos/display.h"
#include "platform/win/internal.h"

namespace win {
namespace detail {

QString to_qt(std::string_view cp932) {
    // Most texts are ASCII, the same characters in Latin-1 and converted without a UTF-8 copy.
    if (std::all_of(cp932.begin(), cp932.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(cp932.data(), static_cast<qsizetype>(cp932.size()));
    std::string utf8 = dos::utf8_from_cp932_lossy(cp932);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Names that need no display form go straight through to_qt, so the extra conversion is made only
// when there is something to replace.
QString to_shown(std::string_view cp932) {
    return dos::needs_display_form(cp932) ? to_qt(dos::display_name(cp932)) : to_qt(cp932);
}

// Text that Qt would not take for markup is returned unchanged. Otherwise it is escaped, so "<b>"
// becomes "&lt;b&gt;", and wrapped in a paragraph whose white-space:pre keeps runs of spaces and
// line breaks that HTML would collapse.
QString plain_tip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The whole text is converted at once when CP932 can hold all of it. Only when that fails is it
// taken apart, so that the convertible characters survive.
std::string from_qt(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (auto exact =
            dos::cp932_from_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))))
        return *exact;
    std::string out;
    for (QChar c : text) {  // one unmappable character costs one "?"
        QByteArray one = QString(c).toUtf8();
        auto b =
            dos::cp932_from_utf8(std::string_view(one.constData(), static_cast<std::size_t>(one.size())));
        out += b ? *b : std::string("?");
    }
    return out;
}

namespace {

// The faces the templates name and the installed faces that stand in for them. The Windows Gothic
// and Mincho faces have a cell of exactly one em (ascent 220/256 em, descent 36/256) with half-width
// characters half an em wide; IPAGothic and IPAMincho (and their proportional P forms) have the same advances
// but a taller ascent and descent in their tables (1.076 em), so their cell is set to the Windows one here:
// at the same pixel size both give the same character height, base units and text extents.
struct FaceMap {
    const char* face_utf8;
    const char* installed;
    int default_pixels;  // when the template gives no size
};
// The first row doubles as the fallback: map_font starts from it, so its place in the table
// matters.
constexpr FaceMap faces[] = {
    {"ＭＳ ゴシック", "IPAGothic", 15},
    {"ＭＳ 明朝", "IPAMincho", 15},
    {"System", "IPAGothic", 16},
};

// A font sized in points reports a pixelSize of -1 and so fails the first test; its cell is then
// taken from Qt's metrics instead.
bool has_windows_cell(const QFont& font) {
    return font.pixelSize() > 0 &&
           (font.family() == QLatin1String("IPAGothic") || font.family() == QLatin1String("IPAMincho") ||
            font.family() == QLatin1String("IPAPGothic") || font.family() == QLatin1String("IPAPMincho"));
}

}  // namespace

// A face missing from the table gets the first row, never an error. The size is rounded to the
// nearest pixel in integers: 10 points give (960 + 36) / 72 = 13. A size of zero or less takes the
// row's default, such as 16 for "System".
QFont map_font(std::string_view face_cp932, int points) {
    std::string utf8 = dos::utf8_from_cp932_lossy(face_cp932);
    const FaceMap* m = &faces[0];
    for (const auto& f : faces)
        if (utf8 == f.face_utf8) m = &f;
    QFont font(QString::fromLatin1(m->installed));
    // If the mapped face is not installed, the hint steers Qt towards a fixed-pitch substitute.
    font.setStyleHint(QFont::TypeWriter);
    // Point sizes become pixels at the window system's 96 logical dots per inch.
    int pixels = points > 0 ? (points * 96 + 36) / 72 : m->default_pixels;
    font.setPixelSize(pixels);
    font.setHintingPreference(QFont::PreferFullHinting);  // whole-pixel advances, as a raster font has
    // Without kerning a text's width does not depend on which letters stand side by side.
    font.setKerning(false);
    return font;
}

SIZE base_units_of(const QFont& font) {
    // The dialog manager's rule: the average width of the 52 Latin letters, rounded, and the
    // character height (ascent plus descent).
    QFontMetrics fm(font);
    int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 leaves twice the average width, so adding 1 and halving rounds it: 390 pixels
    // for the 52 letters give 15, then 16 / 2 = 8, where plain division would give 7.
    return SIZE{(letters / 26 + 1) / 2, cell_height(font)};
}

int cell_height(const QFont& font) {
    if (has_windows_cell(font)) return font.pixelSize();
    QFontMetricsF fm(font);
    return qRound(fm.ascent() + fm.descent());
}

int cell_ascent(const QFont& font) {
    // Adding 128 rounds to the nearest pixel: at 15 pixels (3300 + 128) / 256 = 13, which leaves 2
    // of the 15-pixel cell for the descent.
    if (has_windows_cell(font)) return (font.pixelSize() * 220 + 128) / 256;
    return qRound(QFontMetricsF(font).ascent());
}

namespace {

// A static inside a function is built on first use, so templates can be added and looked up
// whatever the order in which other static objects are set up.
std::map<std::string, res::DialogTemplate>& added_dialogs() {
    static std::map<std::string, res::DialogTemplate> m;
    return m;
}
std::map<std::string, res::MenuTemplate>& added_menus() {
    static std::map<std::string, res::MenuTemplate> m;
    return m;
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string; callers
// tell the two apart.
std::optional<std::string> resource_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll().toStdString();
}

QString resource_path(const char* folder, std::string_view name, const char* ext) {
    // The three parts go into one arg() call, which substitutes them in a single pass, so a "%1"
    // inside a name stays as it is. "dialogs", "ABOUT" and "dlg" give ":/zol/dialogs/ABOUT.dlg".
    return QStringLiteral(":/zol/%1/%2.%3")
        .arg(QString::fromLatin1(folder), QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
             QString::fromLatin1(ext));
}

}  // namespace

std::optional<POINT> xpm_hot_spot(std::string_view xpm) {
    // The values line is the first string: width, height, colours, characters per pixel and,
    // for a cursor, the hot spot.
    const std::size_t open = xpm.find('"');
    // A missing opening quote is passed on as npos, so the one test below covers both quotes.
    const std::size_t close = open == std::string_view::npos ? open : xpm.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    int values[6];
    const std::string line(xpm.substr(open + 1, close - open - 1));
    // All six numbers must be read: "32 32 2 1 5 7" gives the hot spot (5, 7), while a line with
    // only the first four gives nullopt.
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %d", &values[0], &values[1], &values[2], &values[3],
                    &values[4], &values[5]) != 6)
        return std::nullopt;
    return POINT{values[4], values[5]};
}

std::optional<res::DialogTemplate> dialog_template(std::string_view name) {
    // Added templates are looked up first, so one with the same name as a built-in resource takes
    // its place. The caller gets a copy and may change it freely.
    if (auto it = added_dialogs().find(std::string(name)); it != added_dialogs().end()) return it->second;
    auto text = resource_file(resource_path("dialogs", name, "dlg"));
    if (!text) return std::nullopt;
    auto parsed = res::parse_dialog(*text);
    // A template that exists but does not parse is logged here; to the caller it looks the same as
    // one that does not exist.
    if (!parsed.value) qWarning("dialog template %s: %s", std::string(name).c_str(), parsed.error.c_str());
    return parsed.value;
}

std::optional<res::MenuTemplate> menu_template(std::string_view name) {
    if (auto it = added_menus().find(std::string(name)); it != added_menus().end()) return it->second;
    auto text = resource_file(resource_path("menus", name, "menu"));
    if (!text) return std::nullopt;
    auto parsed = res::parse_menu(*text);
    if (!parsed.value) qWarning("menu template %s: %s", std::string(name).c_str(), parsed.error.c_str());
    return parsed.value;
}

}  // namespace detail

using namespace detail;

bool AddTemplateResource(std::string_view text, std::string* error) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    // Only the leading word decides: text starting with "menu" goes to the menu parser, everything
    // else, blank text included, to the dialog parser, which then supplies the error.
    if (start != std::string_view::npos && text.substr(start).starts_with("menu")) {
        auto m = res::parse_menu(text);
        if (!m.value) {
            if (error) *error = m.error;
            return false;
        }
        // Stored only after a successful parse, so a bad text leaves an earlier template of that
        // name in place, and a good one replaces it.
        added_menus()[m.value->name] = *m.value;
        return true;
    }
    auto d = res::parse_dialog(text);
    if (!d.value) {
        if (error) *error = d.error;
        return false;
    }
    added_dialogs()[d.value->name] = *d.value;
    return true;
}

// ---- Resources ----

namespace {
// Returns a pointer the cache keeps owning: entries are not removed here, so handles stay valid
// and callers must not delete them. A failed load returns nullptr before any entry is made, so the
// next call for that name tries again.
template <class T>
T* cached(std::map<std::string, std::unique_ptr<T>>& cache, std::string_view name,
          const std::function<std::optional<T>()>& load) {
    auto it = cache.find(std::string(name));
    if (it != cache.end()) return it->second.get();
    auto v = load();
    if (!v) return nullptr;
    auto& slot = cache[std::string(name)];
    slot = std::make_unique<T>(std::move(*v));
    return slot.get();
}
}  // namespace

HCURSOR LoadCursor(std::string_view name) {
    static std::map<std::string, std::unique_ptr<CursorObject>> cache;
    // The lambda holds a view of the caller's name, which is enough because it runs only during
    // this call.
    return cached<CursorObject>(cache, name, [name]() -> std::optional<CursorObject> {
        if (name == IDC_ARROW) return CursorObject{QCursor(Qt::ArrowCursor), true};
        const QString path = resource_path("cursors", name, "xpm");
        QPixmap p(path);
        if (p.isNull()) return std::nullopt;
        // The pixmap does not carry the hot spot, so the file is read a second time as text.
        // Without one the centre is used: (16, 16) for a 32 by 32 picture.
        const std::optional<POINT> hot = xpm_hot_spot(resource_file(path).value_or(std::string()));
        return CursorObject{QCursor(p, hot ? hot->x : p.width() / 2, hot ? hot->y : p.height() / 2), false};
    });
}

HCURSOR SetCursor(HCURSOR cursor) {
    static HCURSOR current = nullptr;
    HCURSOR before = current;
    // Qt keeps override cursors on a stack, which is emptied first; otherwise each call would add
    // one more. For the arrow or a null handle nothing is pushed, so the widgets' own cursors
    // show.
    current = cursor;
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (cursor && !cursor->arrow) QApplication::setOverrideCursor(cursor->cursor);
    return before;
}

HICON LoadIcon(std::string_view name) {
    static std::map<std::string, std::unique_ptr<IconObject>> cache;
    return cached<IconObject>(cache, name, [name]() -> std::optional<IconObject> {
        QPixmap p(resource_path("icons", name, "xpm"));
        if (p.isNull()) return std::nullopt;
        return IconObject{p};
    });
}

// Unlike cursors and icons, each call makes a new object that the caller owns and gives back
// through DeleteObject.
HBITMAP LoadBitmap(std::string_view name) {
    QPixmap p(resource_path("bitmaps", name, "xpm"));
    if (p.isNull()) return nullptr;
    return new BitmapObject{p};
}

void DeleteObject(HBITMAP bitmap) { delete bitmap; }

SIZE GetBitmapSize(HBITMAP bitmap) {
    return bitmap ? SIZE{bitmap->pixmap.width(), bitmap->pixmap.height()} : SIZE{};
}

void SetWindowIcon(HWND window, HICON icon) {
    Dialog* d = dialog_of(window);
    if (d && d->top && icon) d->top->setWindowIcon(QIcon(icon->pixmap));
}

// ---- Drawing ----

HDC GetDC(HWND window) {
    Window* w = find(window);
    if (!w) return nullptr;
    // The context gets no painter, so it serves for measuring with the dialog's font, and TextOut
    // on it draws nothing. The caller owns it until ReleaseDC.
    auto* dc = new DeviceContext;
    dc->font = w->dialog ? w->dialog->font : QApplication::font();
    return dc;
}

void ReleaseDC(HWND, HDC dc) { delete dc; }

SIZE GetTextExtent(HDC dc, std::string_view text) {
    if (!dc) return {};
    QFontMetrics fm(dc->font);
    // The height is the font's cell whatever the text, so an empty text is 0 wide but still a full
    // line high.
    return SIZE{fm.horizontalAdvance(to_qt(text)), cell_height(dc->font)};
}

int SetBkMode(HDC dc, int mode) {
    if (!dc) return 0;
    int before = dc->bk_mode;
    dc->bk_mode = mode;
    return before;
}

UINT SetTextAlign(HDC dc, UINT align) {
    if (!dc) return 0;
    UINT before = dc->align;
    dc->align = align;
    return before;
}

bool TextOut(HDC dc, int x, int y, std::string_view text) {
    if (!dc) return false;
    // A context that only measures reports success, whereas a prepare step that fails stops the
    // text and returns false.
    if (!dc->painter) return true;
    if (dc->prepare && !dc->prepare()) return false;
    QString q = to_qt(text);
    QFontMetrics fm(dc->font);
    int w = fm.horizontalAdvance(q);
    // The whole mask is compared, and before TA_RIGHT, because TA_CENTER contains the TA_RIGHT
    // bit; testing that bit first would right-align centred text. TA_BASELINE and TA_BOTTOM below
    // are related in the same way.
    if ((dc->align & TA_CENTER) == TA_CENTER)
        x -= w / 2;
    else if (dc->align & TA_RIGHT)
        x -= w;
    int top = y, height = cell_height(dc->font), ascent = cell_ascent(dc->font);
    // Turns y into the top of the cell. With height 15, ascent 13 and y = 100, the top is 87 for
    // baseline, 85 for bottom and 100 otherwise.
    if ((dc->align & TA_BASELINE) == TA_BASELINE)
        top = y - ascent;
    else if (dc->align & TA_BOTTOM)
        top = y - height;
    dc->painter->setFont(dc->font);
    // The background covers just the text's own cell and must be filled before the text is drawn
    // over it.
    if (dc->bk_mode == OPAQUE) dc->painter->fillRect(QRect(x, top, w, height), Qt::white);
    dc->painter->setPen(Qt::black);
    // Qt's drawText takes the baseline, so the ascent is added back to the top.
    dc->painter->drawText(x, top + ascent, q);
    return true;
}

void DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (dc && dc->painter && icon) dc->painter->drawPixmap(x, y, icon->pixmap);
}

void BitBlt(HDC dc, int x, int y, int width, int height, HBITMAP source, int source_x, int source_y) {
    if (dc && dc->painter && source)
        dc->painter->drawPixmap(QRect(x, y, width, height), source->pixmap,
                                QRect(source_x, source_y, width, height));
}

// Scales the source rectangle to the target one: a 16 by 16 part drawn at 32 by 32 is doubled.
// BitBlt uses one size for both and so copies without scaling.
void StretchBlt(HDC dc, int x, int y, int width, int height, HBITMAP source, int source_x, int source_y,
                int source_width, int source_height) {
    if (dc && dc->painter && source)
        dc->painter->drawPixmap(QRect(x, y, width, height), source->pixmap,
                                QRect(source_x, source_y, source_width, source_height));
}

}  // namespace win
