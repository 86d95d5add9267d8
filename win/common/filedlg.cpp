/*
 * Runs the file name dialog modally and turns what the user picks or types into one full path. Two
 * pieces of state carry it: the variant's drive table, which holds the current directory and
 * outlives the dialog, and the name buffer, which holds a plain name or a wildcard pattern.
 * Commands change one or both, and the controls are then filled again from them. Typed text
 * reaches the buffer through ResolveName, and the dialog ends with 1 only once the buffer holds no
 * wildcard.
 */
#include "win/common/filedlg.h"

#include <map>
#include <memory>

#include "win/common/filedlg_logic.h"
#include "win/common/msgbox.h"
#include "win/common/pane_controls.h"
#include "win/common/panes.h"

namespace winzol {

using namespace win;

// The same object has to come back on each call, because its address is the key under which
// TableOf keeps the drive table.
const FileDialogVariant& WinzolFileDialog() {
    static const FileDialogVariant v;
    return v;
}

const FileDialogVariant& KiravuFileDialog() {
    // Built once by the lambda. The directory limit stays at its default, and the nonzero case ids
    // are what switch the Case group on in OnInitDialog.
    static const FileDialogVariant v = [] {
        FileDialogVariant k;
        k.template_name = "KIRAVU_FILEDLG";  // KIRAVU's own template beside WINZOL's
        k.name_field = 106;
        k.ok = 118;
        k.directory_text = 108;
        k.directory_list = 109;
        k.file_list = 110;
        k.drive_box = 111;
        k.type_box = 112;
        k.case_upper = 116;
        k.case_lower = 117;
        return k;
    }();
    return v;
}

namespace {

// One drive table per variant, made at its first opening and kept until the program ends.
DriveTable& TableOf(const FileDialogVariant& v) {
    // Keyed by the variant's address, not its contents, so a caller's own variant must stay alive
    // and in place to find its directory again. The limit is read only when the table is made.
    static std::map<const FileDialogVariant*, std::unique_ptr<DriveTable>> tables;
    auto& t = tables[&v];
    if (!t) t = std::make_unique<DriveTable>(v.directory_limit);
    return *t;
}

// Holds references to the caller's name and letter case, so it must not outlive the call that made
// it. The name is written only at a successful finish, but the letter case changes at once on a
// radio button click and stays changed after a cancel.
class FileDialog : public DialogHandler {
  public:
    FileDialog(const FileDialogVariant& v, std::string& name, std::string_view default_extension,
               std::string_view title, std::string_view filter, LetterCase& letter_case)
        : v_(v),
          table_(TableOf(v)),
          name_out_(name),
          default_extension_(default_extension),
          title_(title),
          filter_(filter),
          case_(letter_case) {}

    bool OnInitDialog(HWND dlg) override {
        dlg_ = dlg;
        name_changed_ = false;
        pick_pending_ = false;
        SetWindowText(dlg, title_);
        types_ = ParseFileTypes(filter_, case_);
        // Inserting at -1 appends without sorting, so a row of the type box is also the index into
        // types_.
        for (const FileType& t : types_)
            SendDlgItemMessage(dlg, v_.type_box, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                               TextParam(t.name.c_str()));
        SendDlgItemMessage(dlg, v_.type_box, CB_SETCURSEL, 0, 0);
        type_ = 0;
        // This first pass makes the drives known to the table. Refresh below fills the box again
        // once a current directory is settled, and that pass can select the drive.
        FillDriveBox(dlg, v_.drive_box, table_, case_);
        // Only a table without a current entry starts from the process directory; a later opening
        // goes on where the last one stood.
        if (!table_.Current()) TakeProcessDirectory(table_);
        if (v_.case_upper)
            CheckRadioButton(dlg, v_.case_upper, v_.case_lower,
                             case_ == LetterCase::upper ? v_.case_upper : v_.case_lower);
        name_ = OpeningName(name_out_, default_extension_, types_, case_);
        // A full name handed back (new and open ask again with the name the dialog ended with)
        // opens in its own folder with the bare name; else Enter would put the folder in front of
        // it a second time.
        if (PathSplit given = SplitPath(name_); !given.drive.empty() || !given.dir.empty()) {
            // When the folder cannot be taken, only the bare name is kept and the dialog opens in
            // the table's current directory.
            if (!ResolveName(name_)) name_ = given.name + given.ext;
        }
        Refresh();
        // Refresh has just put text into the field; clearing the flag makes sure that only the
        // user's own edits count as changes.
        SendDlgItemMessage(dlg, v_.name_field, EM_SETMODIFY, 0, 0);
        MoveToCursor(dlg);
        return true;
    }

    void OnCommand(HWND dlg, int id, int code, HWND) override {
        if (id == v_.name_field && code == EN_CHANGE) {
            // EN_CHANGE can also come from text set by ShowName, so the modify flag decides
            // whether the user typed it.
            if (SendDlgItemMessage(dlg, id, EM_GETMODIFY, 0, 0)) name_changed_ = true;
        } else if (id == v_.name_field && code == EN_KILLFOCUS) {
            // Leaving an untouched field applies nothing. Clearing the flag afterwards keeps the
            // same edit from being applied again by a later Enter in the field.
            if (name_changed_) ApplyNameField();
            name_changed_ = false;
        } else if (id == v_.directory_list && code == LBN_SELCHANGE) {
            // A selection alone does not change the directory; it is entered on a double click, or
            // by Enter while the list has the focus.
            pick_pending_ = true;
        } else if (id == v_.directory_list && code == LBN_DBLCLK) {
            EnterDirectoryNow();
        } else if (id == v_.file_list && code == LBN_SELCHANGE) {
            HWND list = GetDlgItem(dlg, id);
            auto i = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
            if (auto text = GetListText(list, i)) {
                name_ = *text;
                ShowName();
            }
        } else if (id == v_.file_list && code == LBN_DBLCLK) {
            // Finishing from the list reads the name field again, which the selection of the file
            // has filled.
            Finish(FocusPlace::file_list);
        } else if (id == v_.drive_box && code == CBN_SELCHANGE) {
            // On failure ChangeDrive has already filled the drive box again, and the other
            // controls still fit the unchanged table.
            if (ChangeDrive(dlg, id, table_, case_)) Refresh();
        } else if (id == v_.type_box && code == CBN_SELCHANGE) {
            // No selection gives -1; the old type is then kept, so that type_ stays a valid index.
            auto sel = static_cast<int>(SendDlgItemMessage(dlg, id, CB_GETCURSEL, 0, 0));
            if (sel >= 0 && static_cast<std::size_t>(sel) < types_.size())
                type_ = static_cast<std::size_t>(sel);
            // With the type changed to *.txt, a buffer of *.zol becomes *.txt, while a.zol stays
            // and only the list follows the new type.
            name_ = NameAfterTypeChange(name_, TypePattern());
            ShowName();
            FillFiles();
        } else if ((id == v_.case_upper || id == v_.case_lower) && id != 0 && code == BN_CLICKED) {
            // A variant without the Case group has 0 for both ids, and the test against 0 keeps a
            // command with id 0 from landing here.
            TakeCase(id == v_.case_upper ? LetterCase::upper : LetterCase::lower);
        } else if (id == v_.ok && code == BN_CLICKED) {
            Finish(FocusPlace::ok_button);  // a click on the button puts the focus there
        } else if (id == IDOK) {
            // Enter arrives as IDOK without moving the focus, so the focused control decides what
            // it does.
            Finish(FocusNow());
        } else if (id == IDCANCEL) {
            EndDialog(dlg, 0);
        }
    }

  private:
    std::string TypePattern() const { return types_.empty() ? std::string("*.*") : types_[type_].pattern; }

    FocusPlace FocusNow() const {
        HWND f = GetFocus();
        // Only a direct child of this dialog counts. Focus anywhere else gives other, for which
        // Enter does nothing.
        if (f == NULL_HWND || GetParent(f) != dlg_) return FocusPlace::other;
        int id = GetDlgCtrlID(f);
        if (id == v_.name_field) return FocusPlace::name_field;
        if (id == v_.ok) return FocusPlace::ok_button;
        if (id == v_.file_list) return FocusPlace::file_list;
        if (id == v_.directory_list) return FocusPlace::directory_list;
        return FocusPlace::other;
    }

    void ShowName() { SetDlgItemText(dlg_, v_.name_field, name_); }
    void FillFiles() { FillFileList(dlg_, v_.file_list, table_, ListPattern(name_, TypePattern()), case_); }
    // Needed after any change of drive, directory or letter case, since each of these controls
    // shows at least one of them.
    void Refresh() {
        ShowPath(dlg_, v_.directory_text, table_, case_);
        FillDriveBox(dlg_, v_.drive_box, table_, case_);
        FillDirectoryList(dlg_, v_.directory_list, table_, case_);
        FillFiles();
        ShowName();
    }

    // The drive and the name buffer do not change here, so the drive box and the name field are
    // left alone. With the flag cleared, another Enter does nothing until a new row is selected.
    void EnterDirectoryNow() {
        EnterPickedDirectory(dlg_, v_.directory_list, table_);
        pick_pending_ = false;
        FillDirectoryList(dlg_, v_.directory_list, table_, case_);
        FillFiles();
        ShowPath(dlg_, v_.directory_text, table_, case_);
    }

    // The name field's rules on a text: true with the name buffer and the current directory taken
    // from it, false with both unchanged.
    bool ResolveName(std::string_view typed) {
        PatternContext ctx;
        ctx.current_pattern = TypePattern();
        ctx.drive = table_.CurrentDriveName();
        ctx.directory = table_.CurrentDirectory();
        for (const DriveEntry& e : table_.Entries()) ctx.drives.push_back(e.name);
        ctx.letter_case = case_;
        PatternOutcome o = ApplyPatternText(typed, ctx, PatternRules{true, default_extension_}, DiskProbe());
        // The table is moved only after the text was accepted, and the buffer is set only after
        // the table took the path, so a failure at either point leaves both as they were.
        if (!o.ok || !table_.SetCurrentFromPath(o.path)) return false;
        name_ = o.pattern;
        return true;
    }

    // The name field is read into 256 bytes: a longer text would be cut and taken as another name.
    bool NameTooLong() const { return GetWindowTextLength(GetDlgItem(dlg_, v_.name_field)) > 255; }

    void ApplyNameField() {
        if (NameTooLong()) return;  // kept as typed; finishing refuses it
        if (ResolveName(GetDlgItemText(dlg_, v_.name_field, 256))) {
            Refresh();
        } else {
            // Text that does not resolve gives way to the type's pattern, such as *.zol, whose
            // wildcard then keeps Finish from ending the dialog.
            name_ = TypePattern();
            ShowName();
        }
    }

    void Finish(FocusPlace place) {
        // Checked before the switch because ApplyNameField passes over a text that is too long;
        // without this the dialog could end with the older name still in the buffer.
        if (StepMayFinish(FinishStepFor(place)) && NameTooLong()) {
            ShowMessageBox("ファイル名が長すぎます。\n( 255 バイトまでです )", "ファイル名の再入力", 1, dlg_);
            HWND field = GetDlgItem(dlg_, v_.name_field);
            SetFocus(field);
            // Selects the whole text, so that the next key typed replaces it.
            SendMessage(field, EM_SETSEL, 0, -1);
            return;
        }
        switch (FinishStepFor(place)) {
            case FinishStep::apply_if_changed:
                // An unchanged field is not resolved again; the buffer already holds what it
                // shows.
                if (name_changed_) ApplyNameField();
                name_changed_ = false;
                break;
            case FinishStep::apply:
                ApplyNameField();
                name_changed_ = false;
                break;
            case FinishStep::enter_directory:
                // Enter in the directory list never ends the dialog, whether or not a row was
                // waiting.
                if (pick_pending_) EnterDirectoryNow();
                return;
            case FinishStep::none:
                return;
        }
        // A wildcard gives nullopt and the dialog stays open: typing *.txt and pressing Enter just
        // lists those files.
        if (auto full = FinishedName(name_, table_.CurrentDriveName(), table_.CurrentDirectory())) {
            // The table keeps drive names in lower case: the whole name is given in the case shown.
            name_out_ = Cased(*full, case_);
            EndDialog(dlg_, 1);
        }
    }

    // The patterns and the buffer are stored in the letter case shown, so they are converted
    // before Refresh displays them. The type names in the box keep their own spelling.
    void TakeCase(LetterCase c) {
        if (c == case_) return;
        case_ = c;
        for (FileType& t : types_) ApplyCase(t.pattern, c);
        ApplyCase(name_, c);
        Refresh();
    }

    const FileDialogVariant& v_;
    DriveTable& table_;
    std::string& name_out_;
    std::string default_extension_, title_, filter_;
    LetterCase& case_;
    HWND dlg_ = NULL_HWND;
    std::vector<FileType> types_;
    // Index into types_; it stays 0 when there are no types, which TypePattern tests before using
    // it.
    std::size_t type_ = 0;
    std::string name_;
    // Set by a user edit not yet applied, and by a directory row selected but not yet entered.
    bool name_changed_ = false, pick_pending_ = false;
};

}  // namespace

int AskFileName(std::string& name, std::string_view default_extension, std::string_view title,
                std::string_view filter, HWND owner, LetterCase& letter_case,
                const FileDialogVariant& variant) {
    FileDialog dialog(variant, name, default_extension, title, filter, letter_case);
    int r = DialogBox(variant.template_name, owner ? owner : MainOwner(), dialog);
    // Any result other than 1, a cancel included, is reported as 0.
    return r == 1 ? 1 : 0;
}

}  // namespace winzol
