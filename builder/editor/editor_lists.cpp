// CWListEditor: the source, destination and erase lists.
#include <cstdio>

#include "editor/list_editor.h"
#include "utilities.h"

namespace zelm::builder {

namespace {

// Entry texts: four (or five) fields of 4 hex digits at 0, 5, 10 (and 15),
// the last field at the end.
constexpr size_t kFieldWidth = 4;

std::string field_at(const std::string& entry, size_t at) {
    // A start position past the end gives an empty string, and substr returns fewer characters
    // near the end. For example, in "1234,ABCD" position 5 gives "ABCD" and position 10 gives "".
    return at < entry.size() ? entry.substr(at, kFieldWidth) : std::string();
}

std::string last_field(const std::string& entry) {
    // This returns the last four characters, or the whole text when it is shorter. That is SUB in
    // a source or destination entry and the condition codes in an erase entry.
    return entry.size() >= kFieldWidth ? entry.substr(entry.size() - kFieldWidth) : entry;
}

// A condition code of a combo selection or a stored entry: 0..5, anything
// else counts as 0.
int condition_code(int64_t code) { return code >= 0 && code <= 5 ? static_cast<int>(code) : 0; }

}  // namespace

// The item moves by being deleted and reinserted at the target position, and it stays selected. A
// target outside the list does nothing, so Up on the first item and Down on the last item are
// ignored.
void MoveListBoxItem(zelm::ui::View& view, int list_id, int delta) {
    const int selected = view.list_selection(list_id);
    if (selected < 0) return;
    const int target = selected + delta;
    if (target < 0 || target >= view.list_count(list_id)) return;
    const std::string text = view.list_item(list_id, selected);
    view.list_delete(list_id, selected);
    view.list_insert(list_id, target, text);
    view.list_select(list_id, target);
}

void DeleteListBoxItem(zelm::ui::View& view, int list_id) {
    const int selected = view.list_selection(list_id);
    if (selected >= 0) view.list_delete(list_id, selected);
}

std::optional<uint16_t> CWListEditor::HexField(int edit_id, const char* name) {
    // Any result outside 0..0xFFFF, including a negative one, shows "Invalid <name>" and yields
    // nullopt.
    const int64_t value = ParseHex16(view_.text(edit_id));
    if (value < 0 || value > 0xFFFF) {
        Message(std::string("Invalid ") + name);
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The first invalid field stops with a single message, and the empty string tells callers that
// nothing should be added. text has room for 19 characters and the terminator.
std::string CWListEditor::FormatEntry(int vid_id, int pid_id, int bcd_id, int sub_id) {
    auto vid = HexField(vid_id, "Vid");
    if (!vid) return {};
    auto pid = HexField(pid_id, "Pid");
    if (!pid) return {};
    auto bcd = HexField(bcd_id, "BcdDevice");
    if (!bcd) return {};
    auto sub = HexField(sub_id, "SubVersion");
    if (!sub) return {};
    char text[24];
    std::snprintf(text, sizeof text, "%04X,%04X,%04X,%04X", *vid, *pid, *bcd, *sub);
    return text;
}

std::string CWListEditor::FormatSrcDestEntry() {
    using namespace editor_id;
    return FormatEntry(kVid, kPid, kBcd, kSub);
}

std::string CWListEditor::FormatEraseEntry() {
    using namespace editor_id;
    return FormatEntry(kEraseVid, kErasePid, kEraseBcd, kEraseSub);
}

// True (after a message) when the list holds what its table can store.
bool CWListEditor::ListFull(int list_id, size_t limit) {
    // The list is full once its count reaches limit, the size that the table behind the list can
    // store.
    if (static_cast<size_t>(view_.list_count(list_id)) < limit) return false;
    Message("The list is full: it holds at most " + std::to_string(limit) + " entries.");
    return true;
}

void CWListEditor::OnBnClickedAddSrc() {
    if (!Unlocked() || ListFull(editor_id::kSourceList, kMaxDeviceIdRecords)) return;
    const std::string entry = FormatSrcDestEntry();
    // The source and destination handlers read the same four edit fields and differ only in which
    // list they add to.
    if (!entry.empty()) view_.list_add(editor_id::kSourceList, entry);
}

void CWListEditor::OnBnClickedAddDest() {
    if (!Unlocked() || ListFull(editor_id::kDestList, kMaxDeviceIdRecords)) return;
    const std::string entry = FormatSrcDestEntry();
    if (!entry.empty()) view_.list_add(editor_id::kDestList, entry);
}

void CWListEditor::OnBnClickedDeleteSrc() {
    if (Unlocked()) DeleteListBoxItem(view_, editor_id::kSourceList);
}

void CWListEditor::OnBnClickedDeleteDest() {
    if (Unlocked()) DeleteListBoxItem(view_, editor_id::kDestList);
}

void CWListEditor::OnLbnSelchangeSrc() {
    using namespace editor_id;
    const int selected = view_.list_selection(kSourceList);
    if (selected < 0) return;
    const std::string entry = view_.list_item(kSourceList, selected);
    // Selecting a source or a destination entry fills the same edit fields that the add handlers
    // read.
    view_.set_text(kVid, field_at(entry, 0));
    view_.set_text(kPid, field_at(entry, 5));
    view_.set_text(kBcd, field_at(entry, 10));
    view_.set_text(kSub, last_field(entry));
}

void CWListEditor::OnLbnSelchangeDest() {
    using namespace editor_id;
    const int selected = view_.list_selection(kDestList);
    if (selected < 0) return;
    const std::string entry = view_.list_item(kDestList, selected);
    view_.set_text(kVid, field_at(entry, 0));
    view_.set_text(kPid, field_at(entry, 5));
    view_.set_text(kBcd, field_at(entry, 10));
    view_.set_text(kSub, last_field(entry));
}

void CWListEditor::OnBnClickedSrcUp() { MoveListBoxItem(view_, editor_id::kSourceList, -1); }
void CWListEditor::OnBnClickedSrcDown() { MoveListBoxItem(view_, editor_id::kSourceList, +1); }
void CWListEditor::OnBnClickedDestUp() { MoveListBoxItem(view_, editor_id::kDestList, -1); }
void CWListEditor::OnBnClickedDestDown() { MoveListBoxItem(view_, editor_id::kDestList, +1); }
void CWListEditor::OnBnClickedEraseUp() { MoveListBoxItem(view_, editor_id::kEraseList, -1); }
void CWListEditor::OnBnClickedEraseDown() { MoveListBoxItem(view_, editor_id::kEraseList, +1); }

void CWListEditor::OnBnClickedAddErase() {
    using namespace editor_id;
    if (!Unlocked() || ListFull(kEraseList, kMaxEraseRules)) return;
    const std::string entry = FormatEraseEntry();
    if (entry.empty()) return;
    char codes[8];
    // Each code is appended as two decimal digits. For example, BCD code 2 and SUB code 5 give
    // ",0205", and codes never exceed 5, so the text fits in codes.
    std::snprintf(codes, sizeof codes, ",%02d%02d", condition_code(view_.list_selection(kEraseBcdCondition)),
                  condition_code(view_.list_selection(kEraseSubCondition)));
    view_.list_add(kEraseList, entry + codes);
}

void CWListEditor::OnBnClickedDeleteErase() {
    if (Unlocked()) DeleteListBoxItem(view_, editor_id::kEraseList);
}

void CWListEditor::OnLbnSelchangeErase() {
    using namespace editor_id;
    const int selected = view_.list_selection(kEraseList);
    if (selected < 0) return;
    const std::string entry = view_.list_item(kEraseList, selected);
    view_.set_text(kEraseVid, field_at(entry, 0));
    view_.set_text(kErasePid, field_at(entry, 5));
    view_.set_text(kEraseBcd, field_at(entry, 10));
    view_.set_text(kEraseSub, field_at(entry, 15));
    // The codes field is parsed as hex, so ",0205" gives 0x0205: the high byte 2 is the BCD code
    // and the low byte 5 is the SUB code. The round trip works because the digits 0 to 5 have the
    // same value in decimal and hex.
    const int64_t conditions = ParseHex16(last_field(entry));
    const int64_t word = conditions >= 0 && conditions <= 0xFFFF ? conditions : 0;
    view_.list_select(kEraseBcdCondition, condition_code(word >> 8));
    view_.list_select(kEraseSubCondition, condition_code(word & 0xFF));
}

}  // namespace zelm::builder
