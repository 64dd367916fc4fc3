/*
 * Runs the token dialog: reads a number from its edit field, opens the list editor in a second
 * view made by the same factory, and ends the token dialog with the editor's end code. CToken
 * routes the view's button, key and close events to its handlers. RunTokenDialog makes the token
 * view and runs it modally.
 */
#include "token/token_dialog.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zelm::builder {

int32_t ParseTokenNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // One above INT32_MAX, so "-2147483648" gives INT32_MIN; the clamp in the loop also keeps
    // value from overflowing.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), kLimit);
    if (negative) return static_cast<int32_t>(-value);
    // A positive value above the range stops at INT32_MAX: "99999999999" gives 2147483647.
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

CToken::CToken(zelm::ui::View& view, DialogViewFactory make_view, EditorEnvironment env)
    : view_(view), make_view_(std::move(make_view)), env_(std::move(env)) {}

int CToken::DoModal() { return view_.run_modal(*this); }

void CToken::OnInitDialog() {}

void CToken::OnBnClickedOk() {
    const int32_t number = ParseTokenNumber(view_.text(token_id::kNumber));
    auto editor_view = make_view_ ? make_view_(editor_id::kDialog) : nullptr;
    // Without an editor view, the token dialog ends as cancelled.
    if (!editor_view) {
        view_.end_dialog(zelm::ui::id::kCancel);
        return;
    }
    int result = zelm::ui::id::kCancel;
    {
        CWListEditor editor(*editor_view, number, env_);
        result = editor.DoModal();
    }
    view_.end_dialog(result);
}

void CToken::OnBnClickedCancel() { view_.end_dialog(zelm::ui::id::kCancel); }

bool CToken::PreTranslateMessage(int key_code) {
    if (key_code == zelm::ui::key::kEnter) {
        OnBnClickedOk();
        return true;
    }
    if (key_code == zelm::ui::key::kEscape) {
        OnBnClickedCancel();
        return true;
    }
    return false;
}

void CToken::on_button(int control_id) {
    if (control_id == token_id::kOk)
        OnBnClickedOk();
    else if (control_id == token_id::kCancel)
        OnBnClickedCancel();
    else if (control_id == zelm::ui::id::kOk)
        view_.end_dialog(zelm::ui::id::kOk);
}

int RunTokenDialog(const DialogViewFactory& make_view, EditorEnvironment env) {
    auto view = make_view ? make_view(token_id::kDialog) : nullptr;
    // Without a factory or a view, nothing is shown and the cancel code is returned.
    if (!view) return zelm::ui::id::kCancel;
    CToken token(*view, make_view, std::move(env));
    return token.DoModal();
}

}  // namespace zelm::builder
