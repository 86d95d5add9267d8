// Control and command numbers of the main dialog WINZOL and its menu WinZolMenu.
#pragma once

namespace winzol::id {

// Numbers by which the main dialog's code addresses its controls and tells its commands apart. ok
// and cancel have the values of the Windows IDOK and IDCANCEL. Menu items and controls arrive in
// the same switch of OnCommand, so a new number must not repeat one already in use.
constexpr int ok = 1;
constexpr int cancel = 2;

// Menu WinZolMenu.
constexpr int menu_new = 101;
constexpr int menu_open = 102;
constexpr int menu_exit = 103;
constexpr int menu_overwrite = 130;
constexpr int menu_case = 131;
constexpr int menu_file_select_method = 147;
constexpr int menu_lock_select_method = 153;
constexpr int menu_unselect_after_do = 167;
constexpr int menu_help = 181;

// Main dialog.
constexpr int progress = 114;
constexpr int icon_mark = 115;
constexpr int password_group = 117;
constexpr int password = 118;
constexpr int echo = 119;
// kPaneGroup in main_dialog.cpp repeats many of the numbers from here on as literals; renumbering
// a control means changing that table too.
constexpr int directory_label = 120;
constexpr int directory_list = 121;
constexpr int drive_label = 122;
constexpr int drive_box = 123;
constexpr int file_label = 124;
constexpr int file_pattern = 125;
// The single, multi and extend lists are three controls for one pane, shown one at a time. Their
// numbers are not consecutive, so loops go through kFileLists and kLockLists.
constexpr int file_list_single = 126;
constexpr int file_filter_box = 127;
constexpr int status_previous = 128;
constexpr int path_line = 129;
constexpr int file_all = 132;
constexpr int lock_list_single = 133;
constexpr int lock_filter_box = 134;
constexpr int lock_label = 135;
constexpr int lock_pattern = 136;
constexpr int direction = 137;
constexpr int lock_all = 138;
constexpr int do_button = 139;
constexpr int file_list_multi = 145;
constexpr int file_list_extend = 146;
constexpr int lock_list_multi = 151;
constexpr int lock_list_extend = 152;
constexpr int file_count_label = 154;
constexpr int lock_count_label = 155;
constexpr int file_count = 156;
constexpr int lock_count = 157;
constexpr int status_current = 158;
constexpr int vox_mark = 180;
constexpr int self_free = 182;

// Settings dialogs.
constexpr int case_upper = 140;
constexpr int case_lower = 141;
constexpr int overwrite_no = 142;
constexpr int overwrite_if_new = 143;
constexpr int overwrite_always = 144;
constexpr int method_single = 148;
constexpr int method_multi = 149;
constexpr int method_extend = 150;
constexpr int unselect_no = 168;
constexpr int unselect_yes = 169;

}  // namespace winzol::id
