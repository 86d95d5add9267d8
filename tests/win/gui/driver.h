// Simulated use of the real dialogs: clicks and keys through Qt's test functions, and a player of
// steps that drives a modal dialog from a timer while the call that opened it waits.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win.h"

namespace guitest {

// CP932 bytes of a UTF-8 text written in a test (these sources are compiled as UTF-8).
std::string cp932(std::string_view utf8);

// A left click in the middle of a control, as the mouse would make it.
void Click(win::HWND control);
// A click (or double click) on the n-th row of a list box.
void ClickRow(win::HWND list, int row, bool double_click = false);
// The focus into a control, its window made the active one.
void FocusOn(win::HWND control);
// Keys into the widget that has the focus.
void Type(std::string_view utf8);
// Selects the whole text of the focused edit first, as the dialog manager does when it gives an
// edit the focus, so the typing replaces it.
void TypeOver(std::string_view utf8);
void PressEnter();
void PressEscape();
void PressDown();

// The dialog the focus is in (the modal box that is up), and one of its controls.
win::HWND FocusDialog();
win::HWND Item(int id);

// Runs act, which may open modal dialogs, while steps are played one per timer tick; fails the
// test when the steps have not all run within a few seconds.
void Drive(const std::function<void()>& act, std::vector<std::function<void()>> steps);

// The program asked for its message loop to end (PostQuitMessage): let a loop run and end, as the
// program's own would, so later dialogs of the test run get loops of their own again.
void EndMessageLoop();

// Lets posted messages and timers run for a while.
void Settle(int ms = 50);

}  // namespace guitest
