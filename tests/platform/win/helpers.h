// Shared by the window layer's tests.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/cp932.h"
#include "platform/win/win.h"

// CP932 bytes of a UTF-8 text written in a test.
inline std::string cp932(std::string_view utf8) { return dos::cp932_from_utf8(utf8).value(); }

// A handler that records what it receives, in order, as "command id code" and so on.
class Recorder : public win::DialogHandler {
  public:
    std::vector<std::string> log;
    int end_on = -1;  // a command id that ends the dialog with that id
    void OnCommand(win::HWND dlg, int id, int code, win::HWND) override {
        log.push_back("command " + std::to_string(id) + " " + std::to_string(code));
        if (id == end_on) win::EndDialog(dlg, id);
    }
    bool OnMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT&) override {
        log.push_back("message " + std::to_string(msg) + " " + std::to_string(wParam) + " " +
                      std::to_string(lParam));
        return true;
    }
    void OnDrawItem(win::HWND, const win::DRAWITEMSTRUCT& item) override {
        log.push_back("draw " + std::to_string(item.CtlID) + " " + std::to_string(item.itemAction) + " " +
                      std::to_string(item.itemState & win::ODS_SELECTED));
    }
};

// Adds a dialog template for one test and fails loudly when it does not parse.
void add_template(const std::string& text);
