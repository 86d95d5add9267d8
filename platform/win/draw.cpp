// Drawing for text viewers: colours, text metrics, clipped text, filled rectangles and logical fonts.
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <map>

#include "platform/win/frame.h"
#include "platform/win/internal.h"

namespace win {

struct FontObject {
    LOGFONT logfont;
    bool stock = false;
};

namespace detail {
namespace {

QColor to_colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
COLORREF from_colour(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Faces of the window system and the installed faces that stand in for them; any other face name
// is taken as an installed family.
struct FaceName {
    const char* windows;
    const char* installed;
};
constexpr FaceName face_names[] = {
    {"ＭＳ ゴシック", "IPAGothic"}, {"ＭＳ 明朝", "IPAMincho"}, {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"System", "IPAPGothic"},   {"Fixedsys", "IPAGothic"},
};

QString installed_family(const std::string& face) {
    const QString q = to_qt(face);
    for (const FaceName& f : face_names)
        if (q == QString::fromUtf8(f.windows)) return QString::fromLatin1(f.installed);
    return q.isEmpty() ? QStringLiteral("IPAPGothic") : q;
}

}  // namespace

// The Qt font for a logical font. Sizes are pixels, so a font selected into a printer is as many
// of the printer's pixels high as the height says (a point size would be scaled by its resolution).
QFont font_of(const LOGFONT& lf) {
    QFont font(installed_family(lf.lfFaceName));
    if ((lf.lfPitchAndFamily & 0x3) == FIXED_PITCH) font.setStyleHint(QFont::TypeWriter);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    int pixels = 16;
    if (lf.lfHeight < 0) {
        pixels = -lf.lfHeight;
    } else if (lf.lfHeight > 0) {
        // A cell height: the em that gives it, from the face's own proportions.
        QFont probe(font);
        probe.setPixelSize(100);
        const int cell = cell_height(probe);
        pixels = cell > 0 ? std::max(1, (lf.lfHeight * 100 + cell / 2) / cell) : lf.lfHeight;
    }
    font.setPixelSize(std::clamp(pixels, 1, 32767));
    font.setWeight(lf.lfWeight <= 0 ? QFont::Normal
                                    : static_cast<QFont::Weight>(std::clamp(lf.lfWeight, 100, 900)));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

}  // namespace detail

using namespace detail;

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    if (!dc) return 0;
    const COLORREF before = from_colour(dc->text_colour);
    dc->text_colour = to_colour(colour);
    return before;
}

COLORREF GetBkColor(HDC dc) { return dc ? from_colour(dc->bk_colour) : RGB(255, 255, 255); }

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    if (!dc) return 0;
    const COLORREF before = from_colour(dc->bk_colour);
    dc->bk_colour = to_colour(colour);
    return before;
}

TEXTMETRIC GetTextMetrics(HDC dc) {
    TEXTMETRIC tm;
    if (!dc) return tm;
    const QFont& f = dc->font;
    QFontMetrics fm(f);
    tm.tmHeight = cell_height(f);
    tm.tmAscent = cell_ascent(f);
    tm.tmDescent = tm.tmHeight - tm.tmAscent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - (f.pixelSize() > 0 ? f.pixelSize() : tm.tmHeight));
    tm.tmExternalLeading = std::max(0, fm.leading());
    tm.tmAveCharWidth = fm.horizontalAdvance(QLatin1Char('x'));
    tm.tmMaxCharWidth = fm.maxWidth();
    return tm;
}

bool ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, std::string_view text) {
    if (!dc) return false;
    if (!dc->painter) return true;
    if (dc->prepare && !dc->prepare()) return false;
    QPainter& p = *dc->painter;
    p.save();
    const QRect r = rect ? QRect(rect->left, rect->top, rect->width(), rect->height()) : QRect();
    if (rect && (options & ETO_OPAQUE)) p.fillRect(r, dc->bk_colour);
    if (rect && (options & ETO_CLIPPED)) p.setClipRect(r, Qt::IntersectClip);
    const QString q = to_qt(text);
    p.setFont(dc->font);
    const int width = QFontMetrics(dc->font).horizontalAdvance(q);
    if ((dc->align & TA_CENTER) == TA_CENTER)
        x -= width / 2;
    else if (dc->align & TA_RIGHT)
        x -= width;
    int top = y;
    if ((dc->align & TA_BASELINE) == TA_BASELINE)
        top = y - cell_ascent(dc->font);
    else if (dc->align & TA_BOTTOM)
        top = y - cell_height(dc->font);
    if (dc->bk_mode == OPAQUE && !(options & ETO_OPAQUE))
        p.fillRect(QRect(x, top, width, cell_height(dc->font)), dc->bk_colour);
    p.setPen(dc->text_colour);
    p.drawText(x, top + cell_ascent(dc->font), q);
    p.restore();
    return true;
}

void FillRect(HDC dc, const RECT& rect, COLORREF colour) {
    if (dc && dc->painter && (!dc->prepare || dc->prepare()))
        dc->painter->fillRect(QRect(rect.left, rect.top, rect.width(), rect.height()), to_colour(colour));
}

HFONT GetStockObject(int object) {
    // The system font is proportional, the fixed one is not; both 16 pixels in cell height, as
    // the window system's are at 96 dots per inch.
    static FontObject system{
        LOGFONT{16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, VARIABLE_PITCH, "IPAPGothic"},
        true};
    static FontObject fixed{
        LOGFONT{16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH, "IPAGothic"}, true};
    switch (object) {
        case SYSTEM_FONT:
            return &system;
        case SYSTEM_FIXED_FONT:
            return &fixed;
        default:
            return nullptr;
    }
}

HFONT CreateFontIndirect(const LOGFONT& font) { return new FontObject{font, false}; }

LOGFONT GetObject(HFONT font) { return font ? font->logfont : LOGFONT{}; }

void DeleteObject(HFONT font) {
    if (font && !font->stock) delete font;
}

HFONT SelectObject(HDC dc, HFONT font) {
    if (!dc) return nullptr;
    HFONT before = dc->selected;
    if (!before) dc->own_font = dc->font;
    dc->selected = font;
    dc->font = font ? font_of(font->logfont) : dc->own_font;
    if (dc->painter) dc->painter->setFont(dc->font);
    return before;
}

}  // namespace win
