// CWListEditor: Save && Close, the list writers and ReplaceSelf.
#include <algorithm>

#include "editor/editor_text.h"
#include "editor/list_editor.h"
#include "package/retry.h"
#include "package/title_resource.h"
#include "system/system.h"
#include "utilities.h"

namespace zelm::builder {

using zelm::ui::MessageIcon;

namespace {

// The settings text is stored as at most this many bytes.
constexpr size_t kMaxSettingsBytes = 4095;

// Fields of an entry text at 0, 5, 10 (and 15) and its last four characters,
// as 16-bit values; nullopt when one is missing or no hex value.
std::optional<std::vector<uint16_t>> entry_words(const std::string& entry, size_t words) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < words; ++i) {
        const bool last = i + 1 == words;
        if (entry.size() < 4 || (!last && entry.size() < i * 5 + 4)) return std::nullopt;
        const int64_t v = ParseHex16(last ? entry.substr(entry.size() - 4) : entry.substr(i * 5, 4));
        if (v < 0 || v > 0xFFFF) return std::nullopt;
        out.push_back(static_cast<uint16_t>(v));
    }
    return out;
}

}  // namespace

int CWListEditor::WriteEntryList(int list_id, uint16_t id, WordTable& table, size_t limit, size_t words) {
    const size_t entries = static_cast<size_t>(std::max(0, view_.list_count(list_id)));
    bool ok = entries <= limit;
    for (size_t e = 0; ok && e < entries; ++e) {
        auto fields = entry_words(view_.list_item(list_id, static_cast<int>(e)), words);
        if (!fields)
            ok = false;
        else
            std::copy(fields->begin(), fields->end(), table.begin() + static_cast<std::ptrdiff_t>(e * words));
    }
    if (ok) {
        const auto plain = EncodeIdList(std::span(table).first(entries * words));
        ok = WriteResource(plain, static_cast<uint32_t>(plain.size()), id, zelm::res::RT_RCDATA, true);
    }
    if (!ok) Message("Update source list fail");
    return ok ? 1 : 0;
}

int CWListEditor::WriteIdList(int list_id, uint16_t resource_id) {
    WordTable& table = resource_id == kSourceListId ? source_ : destination_;
    return WriteEntryList(list_id, resource_id, table, kMaxDeviceIdRecords, kDeviceIdWords);
}

int CWListEditor::WriteEraseList() {
    return WriteEntryList(editor_id::kEraseList, kEraseListId, erase_, kMaxEraseRules, kEraseRuleWords);
}

// The conditions of the slots as the last RefreshFirmwareList counted them.
int CWListEditor::WriteFirmwareConditions() {
    const size_t words = std::min(slots_.name_count, kMaxFirmwareConditions) * kConditionWords;
    const auto plain = EncodeIdList(std::span(conditions_).first(words));
    const int ok = WriteResource(plain, static_cast<uint32_t>(plain.size()), kFirmwareConditionsId,
                                 zelm::res::RT_RCDATA, true);
    if (!ok) Message("Update source list fail");
    return ok;
}

// Every write must succeed before the copy replaces the program: a failure
// stops the save with the program untouched, the dialog open and the lists
// as they were.
void CWListEditor::OnBnClickedSaveClose() {
    using namespace editor_id;
    if (!Unlocked()) return;
    if (view_.list_count(kSourceList) != view_.list_count(kDestList)) {
        Message("Source and Dest item count MUST match!", "Error", MessageIcon::kError);
        return;
    }
    const bool saved = [&] {
        if (!WriteIdList(kSourceList, kSourceListId)) {
            Message("Update Src FAIL!", "Error", MessageIcon::kError);
            return false;
        }
        if (!WriteIdList(kDestList, kDestinationListId)) {
            Message("Update Dest FAIL!", "Error", MessageIcon::kError);
            return false;
        }
        Message("Update OK!", "Success", MessageIcon::kInformation);

        const std::string title = view_.text(kNewTitle);
        if (!title.empty()) {
            const auto path = CopyPath();
            if (!WithOneRetry(
                    [&] { return UpdateToolTitleResource(path, title, zelm::res::kDefaultLanguage); })) {
                Message("Update title fail");
                return false;
            }
            view_.set_text(kCurrentTitle, title);
        }

        const std::string settings = view_.text(kSettings);
        if (settings.empty()) {
            Message("nothing to save");
            return false;
        }
        const std::string stored = CutToBytes(settings, kMaxSettingsBytes);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
        if (!WriteResource(bytes, static_cast<uint32_t>(bytes.size()), kInternalSettingId,
                           zelm::res::RT_RCDATA, true)) {
            Message("Update setting fail");
            return false;
        }
        if (!WriteEraseList()) {
            Message("Update Erase FAIL!", "Error", MessageIcon::kError);
            return false;
        }
        if (!WriteFirmwareConditions()) {
            Message("Update built-in conditions FAIL!", "Error", MessageIcon::kError);
            return false;
        }
        return true;
    }();
    // A save that stopped keeps the lists as the user left them: those
    // written show the same entries, and those not written yet keep the
    // user's edits for the next save.
    if (saved) ReplaceSelf();
}

void CWListEditor::ReplaceSelf() {
    if (!Unlocked() || !copy_) return;
    const bool replaced = copy_->ReplaceProgram(env_.program);
    copy_.reset();
    if (!replaced) {
        Message("The program could not be replaced; it is unchanged.", "Error", MessageIcon::kError);
        view_.end_dialog(kReplaceFailedExitCode);
        return;
    }
    view_.end_dialog(kReplacedExitCode);
}

}  // namespace zelm::builder
