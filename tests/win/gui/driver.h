// Simulated use of the real dialogs: clicks and keys sent to controls by their handles, and a
// player of steps for the modal boxes that a call opens while it waits.
//
// Nothing here sleeps or counts timer ticks: every wait is for a condition, with a deadline. The
// window layer keeps the active window and the focus itself, so a box is the active window as soon
// as it shows and a step can act on it at once.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win.h"

class QWidget;

namespace guitest {

// CP932 bytes of a UTF-8 text written in a test (these sources are compiled as UTF-8).
std::string cp932(std::string_view utf8);

// A left click on a control, where a click takes (near its left end, for the mark of a radio
// button or a check box).
void Click(win::HWND control);
// A click (or a click and then a double click) on the n-th row of a list box.
void ClickRow(win::HWND list, int row, bool double_click = false);
// The focus into a control (its dialog becomes the active window), as SetFocus gives it.
void FocusOn(win::HWND control);
// Keys into the control that has the focus (the active dialog when none has).
void Type(std::string_view utf8);
// Selects the whole text of the focused edit first, as the dialog manager does when it gives an
// edit the focus, so the typing replaces it.
void TypeOver(std::string_view utf8);
void PressEnter();
void PressEscape();
void PressDown();

// One step of Drive: the dialog it expects, named by its template ("FILEDLG") or its caption
// (UTF-8), and what it does there, given the dialog's handle.
struct Step {
    std::string dialog;
    std::function<void(win::HWND dlg)> act;
};

// A control of the active dialog (the box a step acts in).
win::HWND Item(int id);
// The Qt widget behind a control (a dialog's frame for a dialog), to look at what it shows.
QWidget* WidgetOf(win::HWND window);

// Runs act, which opens modal boxes, while the steps are played in order: each waits, with a
// deadline, until its dialog is the active modal box, then acts on it (and may open further boxes
// for the next steps). Fails the test, naming the step, when a box does not come or a different
// one is up, or when a box is still open after the last step; open boxes are then ended so the
// run goes on.
void Drive(const std::function<void()>& act, std::vector<Step> steps);

// Processes the messages and events waiting now (posted messages included) and returns.
void Pump();
// Processes messages until condition holds; false, with a failure naming what, after the deadline.
bool WaitFor(const std::function<bool()>& condition, const std::string& what, int deadline_ms = 20000);

// The program asked for its message loop to end (PostQuitMessage): let a loop run and end, as the
// program's own would, so later dialogs of the test run get loops of their own again.
void EndMessageLoop();

}  // namespace guitest
