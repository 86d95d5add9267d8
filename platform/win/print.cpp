// Printing through Qt's printer support, and the font chooser.
//
// The escapes map onto a QPainter on a QPrinter: STARTDOC begins the painter (the first sheet
// starts with it), NEWFRAME ends a sheet and ENDDOC ends the painter. Qt starts a sheet with
// newPage(), so mapping NEWFRAME onto it directly would leave a blank last sheet; here the next
// sheet is started only when something is drawn on it (or when NEWFRAME ends a sheet that nothing
// started). Qt reports only true or false, so the results are 1 or SP_ERROR.
#include <QFontDialog>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>

#include <cmath>
#include <memory>

#include "platform/dos/cp932.h"
#include "platform/win/internal.h"
#include "platform/win/print.h"

namespace win {
namespace detail {
namespace {

struct PrinterJob {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    bool sheet_open = false;
    bool failed = false;
};

PrinterJob* job_of(HDC dc) { return dc && dc->device ? static_cast<PrinterJob*>(dc->job.get()) : nullptr; }

QWidget* owner_widget(HWND owner) {
    Dialog* d = dialog_of(owner);
    return d ? d->top.data() : nullptr;
}

int mm_of(int pixels, int mm, double dpi) {
    if (mm > 0) return mm;
    return dpi > 0 ? static_cast<int>(std::lround(pixels * 25.4 / dpi)) : 0;
}

}  // namespace
}  // namespace detail

using namespace detail;

bool PrintDlg(PRINTDLG& pd) {
    auto job = std::make_shared<PrinterJob>();
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(job->printer.get(), owner_widget(pd.hwndOwner));
    dialog.setOption(QAbstractPrintDialog::PrintSelection, !(pd.Flags & PD_NOSELECTION));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, !(pd.Flags & PD_NOPAGENUMS));
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // Printing to a PDF file stays offered even with PD_HIDEPRINTTOFILE: it is how a machine
    // without a printer prints at all.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setOption(QAbstractPrintDialog::PrintShowPageSize, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return false;
    if (pd.Flags & PD_RETURNDC) {
        auto* dc = new DeviceContext;
        dc->device = job->printer.get();
        dc->font = font_of(GetObject(GetStockObject(SYSTEM_FONT)));
        dc->bk_mode = TRANSPARENT;
        PrinterJob* raw = job.get();
        dc->prepare = [raw] {
            if (raw->sheet_open) return true;
            if (!raw->painter || !raw->painter->isActive()) return false;
            raw->sheet_open = raw->printer->newPage();
            if (!raw->sheet_open) raw->failed = true;
            return raw->sheet_open;
        };
        dc->job = std::move(job);
        pd.hDC = dc;
    }
    return true;
}

int Escape(HDC dc, int escape, std::string_view data) {
    PrinterJob* job = job_of(dc);
    if (!job) return SP_ERROR;
    switch (escape) {
        case STARTDOC: {
            job->printer->setDocName(to_qt(data));
            job->painter = std::make_unique<QPainter>();
            if (!job->painter->begin(job->printer.get())) return SP_ERROR;
            dc->painter = job->painter.get();
            dc->painter->setFont(dc->font);
            job->sheet_open = true;
            return 1;
        }
        case NEWFRAME: {
            if (!job->painter || !job->painter->isActive()) return SP_ERROR;
            bool ok = !job->failed;
            // A sheet that nothing started is still a sheet: start it, so that it comes out blank.
            if (!job->sheet_open) ok = job->printer->newPage() && ok;
            job->sheet_open = false;
            if (job->printer->printerState() == QPrinter::Error) ok = false;
            return ok ? 1 : SP_ERROR;
        }
        case ENDDOC: {
            if (!job->painter || !job->painter->isActive()) return SP_ERROR;
            bool ok = job->painter->end() && !job->failed;
            dc->painter = nullptr;
            if (job->printer->printerState() == QPrinter::Error) ok = false;
            return ok ? 1 : SP_ERROR;
        }
        default:
            return 0;
    }
}

bool DeleteDC(HDC dc) {
    if (!dc) return false;
    if (PrinterJob* job = job_of(dc); job && job->painter && job->painter->isActive()) job->painter->end();
    delete dc;
    return true;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!dc) return 0;
    int width = 0, height = 0, width_mm = 0, height_mm = 0;
    double dpi_x = 96, dpi_y = 96;
    if (dc->device) {
        QPaintDevice* d = dc->device;
        width = d->width();
        height = d->height();
        dpi_x = d->logicalDpiX();
        dpi_y = d->logicalDpiY();
        width_mm = d->widthMM();
        height_mm = d->heightMM();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        width = s->geometry().width();
        height = s->geometry().height();
        dpi_x = s->logicalDotsPerInchX();
        dpi_y = s->logicalDotsPerInchY();
        width_mm = static_cast<int>(std::lround(s->physicalSize().width()));
        height_mm = static_cast<int>(std::lround(s->physicalSize().height()));
    }
    switch (index) {
        case HORZRES:
            return width;
        case VERTRES:
            return height;
        // A virtual or offscreen device may report no size: it is then as big as its resolution says.
        case HORZSIZE:
            return mm_of(width, width_mm, dpi_x);
        case VERTSIZE:
            return mm_of(height, height_mm, dpi_y);
        case LOGPIXELSX:
            return static_cast<int>(std::lround(dpi_x));
        case LOGPIXELSY:
            return static_cast<int>(std::lround(dpi_y));
        default:
            return 0;
    }
}

bool ChooseFont(CHOOSEFONT& choose) {
    if (!choose.lpLogFont) return false;
    LOGFONT& lf = *choose.lpLogFont;
    QFont initial = font_of(lf);
    // The dialog shows point sizes; pixels are at the window system's 96 dots per inch.
    const int pixels = initial.pixelSize();
    initial.setPointSizeF(pixels * 72.0 / 96.0);
    QFontDialog dialog(initial, owner_widget(choose.hwndOwner));
    dialog.setOption(QFontDialog::DontUseNativeDialog, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QFont f = dialog.selectedFont();
    const double points =
        f.pointSizeF() > 0 ? f.pointSizeF() : (f.pixelSize() > 0 ? f.pixelSize() * 0.75 : 12);
    lf.lfHeight = -std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0)));
    lf.lfWidth = 0;
    lf.lfWeight = static_cast<int>(f.weight());
    lf.lfItalic = f.italic() ? 1 : 0;
    // Qt's dialog has no mode without effects: what it offers of them is dropped unless asked for.
    lf.lfUnderline = (choose.Flags & CF_EFFECTS) && f.underline() ? 1 : 0;
    lf.lfStrikeOut = (choose.Flags & CF_EFFECTS) && f.strikeOut() ? 1 : 0;
    lf.lfPitchAndFamily = QFontInfo(f).fixedPitch() ? FIXED_PITCH : VARIABLE_PITCH;
    std::string face = from_qt(f.family());
    // A face name holds at most 31 bytes, never half a double-byte character.
    std::size_t end = 0;
    while (end < face.size()) {
        const std::size_t n = dos::char_length(face, end);
        if (end + n > 31) break;
        end += n;
    }
    face.resize(end);
    lf.lfFaceName = face;
    return true;
}

}  // namespace win
