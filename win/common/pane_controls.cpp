/*
 * Fills the dialog's lists from the drive table and carries picks in them back to it. The system's
 * own listing messages put raw names into a control, which are then read back, put into the chosen
 * letter case or tree form, and written again. The fill functions leave the current directory
 * alone; ChangeDrive, TakeProcessDirectory and EnterPickedDirectory are the ones that move it.
 */
#include "win/common/pane_controls.h"

#include "platform/dos/path.h"

namespace winzol {

using namespace win;

std::vector<std::string> ListItems(HWND list) {
    std::vector<std::string> items;
    auto n = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    // A row whose text cannot be read becomes an empty string, so that positions still match the
    // list's rows.
    for (int i = 0; i < n; ++i) items.push_back(GetListText(list, i).value_or(""));
    return items;
}

void FillDriveBox(HWND dlg, int id, DriveTable& table, LetterCase letter_case) {
    HWND box = GetDlgItem(dlg, id);
    SendMessage(box, CB_RESETCONTENT, 0, 0);
    SendMessage(box, CB_DIR, DDL_DRIVES | DDL_EXCLUSIVE, TextParam("*.*"));
    std::string current = Cased(table.CurrentDriveName(), letter_case);
    // Each row is deleted and inserted again at the same index, so this count holds for the whole
    // loop.
    auto n = static_cast<int>(SendMessage(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::string text = DriveItemText(GetListText(box, i).value_or(""), letter_case);
        SendMessage(box, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
        SendMessage(box, CB_INSERTSTRING, static_cast<WPARAM>(i), TextParam(text.c_str()));
        // Filling the box also records each listed drive in the table, which is why the table is
        // not const here.
        table.AddUnlessPresent(text);
        // With no current drive, or one that is not listed, the box is left without a selection.
        if (!current.empty() && text == current) SendMessage(box, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
}

// The list box serves first as a work area for the system's listing; its rows are read out and
// then replaced by the finished tree.
void FillDirectoryList(HWND dlg, int id, const DriveTable& table, LetterCase letter_case) {
    HWND list = GetDlgItem(dlg, id);
    std::string d = table.CurrentDriveName(), p = table.CurrentDirectory();
    // The listing gives the subdirectories; the tree is then laid out as root, path, subdirectories.
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    std::string path = DirectoryListingPath(d, p, "*.*");
    SendMessage(list, LB_DIR, DDL_EXCLUSIVE | DDL_DIRECTORY, TextParam(path.c_str()));
    std::vector<DirectoryLine> lines = DirectoryTree(d, p, ListItems(list), letter_case);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(i), TextParam(lines[i].text.c_str()));
        // The number stored with a row is what EnterPickedDirectory later hands to EnterDirectory
        // along with the text, so it must be set on the same index.
        SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(lines[i].data));
    }
}

void FillFileList(HWND dlg, int id, const DriveTable& table, std::string_view pattern,
                  LetterCase letter_case) {
    HWND list = GetDlgItem(dlg, id);
    std::string path = DirectoryListingPath(table.CurrentDriveName(), table.CurrentDirectory(), pattern);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    SendMessage(list, LB_DIR, DDL_READWRITE, TextParam(path.c_str()));
    // The names in the letter case chosen, in the order listed; the list is filled again at once
    // (each name deleted and inserted moved the rest of the list twice).
    std::vector<std::string> items = ListItems(list);
    bool changed = false;
    for (std::string& item : items) {
        std::string text = Cased(item, letter_case);
        changed = changed || text != item;
        item = std::move(text);
    }
    // When the listing already has the chosen letter case, the rows stay as the system put them in
    // and the second fill is spared.
    if (!changed) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& text : items)
        SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), TextParam(text.c_str()));
}

void ShowPath(HWND dlg, int id, const DriveTable& table, LetterCase letter_case) {
    SetDlgItemText(dlg, id, Cased(table.CurrentDriveName() + table.CurrentDirectory(), letter_case));
}

bool ChangeDrive(HWND dlg, int id, DriveTable& table, LetterCase letter_case) {
    HWND box = GetDlgItem(dlg, id);
    auto sel = static_cast<int>(SendMessage(box, CB_GETCURSEL, 0, 0));
    std::string text = GetListText(box, sel).value_or("");
    // No selection, or a drive that gives no current directory, leaves the table alone. Filling
    // the box again puts the selection back on the table's own drive.
    if (text.empty() || !DriveCurrentDirectory(text[0])) {
        FillDriveBox(dlg, id, table, letter_case);
        return false;
    }
    // Only the first two characters, such as c:, name the drive to the table.
    table.MakeCurrent(text.substr(0, 2), DriveCurrentDirectory);
    return true;
}

void TakeProcessDirectory(DriveTable& table) {
    std::string cwd = dos::ascii_lower(dos::current_directory().value_or("c:\\"));
    // A process directory that the table does not accept also falls back to the root of c:.
    if (!table.SetCurrentFromPath(cwd)) table.SetCurrentFromPath("c:\\");
}

void EnterPickedDirectory(HWND dlg, int id, DriveTable& table) {
    HWND list = GetDlgItem(dlg, id);
    auto i = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
    // LB_GETCURSEL gives a negative value when no row is selected, and the directory then stays as
    // it is.
    if (i < 0) return;
    std::string text = GetListText(list, i).value_or("");
    auto data = static_cast<long>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    table.SetDirectory(EnterDirectory(table.CurrentDirectory(), text, data));
}

}  // namespace winzol
