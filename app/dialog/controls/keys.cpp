// The key filter: Enter and Esc while an operation runs, and the hidden key
// sequence that restarts the program in its hidden mode.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {

// The digit of a top-row or number-pad key, when the digit occurs in the
// hidden key sequence.
std::optional<uint32_t> SequenceDigit(int key) {
    int digit = -1;
    if (key >= zelm::ui::key::kDigit0 && key <= zelm::ui::key::kDigit0 + 9)
        digit = key - zelm::ui::key::kDigit0;
    if (key >= zelm::ui::key::kNumpad0 && key <= zelm::ui::key::kNumpad0 + 9)
        digit = key - zelm::ui::key::kNumpad0;
    if (digit < 0) return std::nullopt;
    for (uint32_t word = kHiddenKeySequence; word != 0; word >>= 4) {
        if ((word & 0xF) == static_cast<uint32_t>(digit)) return static_cast<uint32_t>(digit);
    }
    return std::nullopt;
}

}  // namespace

bool CKestrunDlg::PreTranslateMessage(int key) {
    if (key == zelm::ui::key::kEnter || key == zelm::ui::key::kEscape) return !IsReady();

    if (auto digit = SequenceDigit(key)) {
        for (int slot = 7; slot >= 0; --slot) {
            const uint32_t shift = static_cast<uint32_t>(slot) * 4;
            if (((m_HiddenKeyWord >> shift) & 0xF) != 0) continue;
            m_HiddenKeyWord |= *digit << shift;
            if (slot == 0 && m_HiddenKeyWord == kHiddenKeySequence) {
                m_HiddenKeyWord = 0;
                RelaunchInHiddenMode();
            }
            return false;
        }
        // All eight slots were full: start over; this digit is lost.
        m_HiddenKeyWord = 0;
        return false;
    }
    if (key >= 13 && key <= 104) m_HiddenKeyWord = 0;
    return false;
}

bool CKestrunDlg::on_key_down(int key_code) { return PreTranslateMessage(key_code); }

}  // namespace tarnwick
