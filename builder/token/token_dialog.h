// CToken: the "Token?" dialog (135) that opens the package builder. It asks
// for a number and runs the list editor with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "editor/list_editor.h"
#include "ui/view.h"

namespace zelm::builder {

// Makes the view of a builder dialog (token_id::kDialog or
// editor_id::kDialog); null when none can be made.
using DialogViewFactory = std::function<std::unique_ptr<zelm::ui::View>(int dialog_id)>;

// The number of a text as a signed 32-bit value: blanks, a sign, then
// digits up to the first other character; no digits give 0, values beyond
// the range stop at its ends.
int32_t ParseTokenNumber(std::string_view text);

class CToken final : public zelm::ui::ViewEvents {
public:
    CToken(zelm::ui::View& view, DialogViewFactory make_view, EditorEnvironment env = {});

    int DoModal();

    void OnInitDialog();
    // Runs the list editor with the number of edit 1028 and ends with its
    // end code.
    void OnBnClickedOk();
    void OnBnClickedCancel();
    // Enter runs OnBnClickedOk, Esc the cancel; either key is then consumed,
    // so it is handled once. Other keys pass.
    bool PreTranslateMessage(int key_code);

    void on_init() override { OnInitDialog(); }
    void on_button(int control_id) override;
    bool on_key_down(int key_code) override { return PreTranslateMessage(key_code); }
    void on_close() override { OnBnClickedCancel(); }

private:
    zelm::ui::View& view_;
    DialogViewFactory make_view_;
    EditorEnvironment env_;
};

// The hidden mode: runs the token dialog and, from it, the list editor, each
// in a view made by make_view. Returns the token dialog's end code, the
// process's exit code: kReplacedExitCode (88) after the program was
// replaced, kReplaceFailedExitCode (3) when the replacement failed (the
// program is unchanged), else the dialog command that ended the editor or
// the token dialog (2 for Cancel, Esc or closing; 1 for Enter in the editor).
int RunTokenDialog(const DialogViewFactory& make_view, EditorEnvironment env = {});

}  // namespace zelm::builder
