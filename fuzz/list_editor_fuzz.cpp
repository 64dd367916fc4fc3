// The package builder's list editor over fuzzed lists: a program whose
// list resources (133, 134, 142) hold the input's words, edited by a
// sequence of the user's steps (typing into the entry fields, Add, Delete,
// Up, Down, choosing entries, loading a firmware file and putting it in a
// slot, a new title and settings), then "Save && Close"; a second editor
// then opens the saved program.
//
// Input (FuzzedDataProvider): a control byte (bit 0: the firmware file
// gets a valid DFU suffix), the three lists, the firmware file's bytes,
// then up to 40 steps.
//
// Checks: the lists show the whole records written; every step changes the
// lists as the user's action says (Add appends the typed fields as
// "%04X,..." when each is a 16-bit hex value and the list is not full,
// Delete removes the chosen entry, Up/Down swap it with its neighbour and
// keep it chosen); an entry chosen and added again is the same text; a
// loaded firmware file sits in its slot as its bytes with its length; a
// save leaves the program byte for byte as it was unless it succeeds, and
// after a successful save the second editor shows the same lists, the new
// title and the settings text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/dialog_ids.h"
#include "editor/editor_text.h"
#include "editor/list_editor.h"
#include "fuzz_folder.h"
#include "package/id_list.h"
#include "package/slot_ids.h"
#include "resource_store.h"
#include "system/utf.h"
#include "ui/view.h"
#include "utilities.h"

namespace fs = std::filesystem;
using namespace zelm::builder;
using namespace zelm::builder::editor_id;

namespace {

struct ListKind {
    int list;
    uint16_t resource;
    size_t words;
    size_t limit;
};
constexpr ListKind kLists[] = {{kSourceList, kSourceListId, kDeviceIdWords, kMaxDeviceIdRecords},
                               {kDestList, kDestinationListId, kDeviceIdWords, kMaxDeviceIdRecords},
                               {kEraseList, kEraseListId, kEraseRuleWords, kMaxEraseRules}};
constexpr int kEdits[] = {kVid, kPid, kBcd, kSub, kEraseVid, kErasePid, kEraseBcd, kEraseSub};

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string record_text(const std::vector<uint16_t>& words, size_t at, size_t count) {
    std::string text;
    char field[8];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, i ? ",%04X" : "%04X", words[at + i]);
        text += field;
    }
    return text;
}

std::vector<std::string> items(const zelm::ui::HeadlessView& view, int list) {
    std::vector<std::string> out;
    for (int i = 0; i < view.list_count(list); ++i) out.push_back(view.list_item(list, i));
    return out;
}

// The entry Add makes of four edits, "" when one is no 16-bit value.
std::string typed_entry(const zelm::ui::HeadlessView& view, const int (&edits)[4]) {
    std::string text;
    char field[8];
    for (size_t i = 0; i < 4; ++i) {
        const int64_t v = ParseHex16(view.text(edits[i]));
        if (v < 0 || v > 0xFFFF) return {};
        std::snprintf(field, sizeof field, i ? ",%04X" : "%04X", static_cast<unsigned>(v));
        text += field;
    }
    return text;
}

// A DFU suffix with a valid CRC after the bytes.
void add_suffix(std::vector<uint8_t>& image, uint16_t vid, uint16_t pid) {
    const uint8_t tail[12] = {
        0x00, 0x01, uint8_t(pid), uint8_t(pid >> 8), uint8_t(vid), uint8_t(vid >> 8), 0x00, 0x01, 'U', 'F',
        'D',  16};
    image.insert(image.end(), std::begin(tail), std::end(tail));
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : image) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    for (int k = 0; k < 4; ++k) image.push_back(static_cast<uint8_t>(crc >> (8 * k)));
}

struct Session {
    zelm::ui::HeadlessView view{std::vector<int>(std::begin(kAllControls), std::end(kAllControls)), {}};
    std::vector<std::string> messages;
    std::string chosen;
    Session() {
        view.set_message_box_answerer([this](const zelm::ui::MessageBoxRequest& r) {
            messages.push_back(r.text);
            return zelm::ui::answer::kOk;
        });
        view.set_file_chooser(
            [this](const zelm::ui::FileOpenRequest&) -> std::optional<std::string> { return chosen; });
    }
    bool said(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
};

void check_slot(const fs::path& copy, size_t position, const std::vector<uint8_t>& file) {
    const uint32_t id = SlotIdOf(position);
    std::vector<uint8_t> bin, len;
    uint32_t bin_size = 0, len_size = 0;
    if (!LoadResourceBufferFromFile(copy, bin, bin_size, id, zelm::res::ResId::named("BIN"), true) ||
        !LoadResourceBufferFromFile(copy, len, len_size, id, zelm::res::ResId::named("LEN"), false))
        std::abort();
    if (bin_size < file.size() || !std::equal(file.begin(), file.end(), bin.begin()) || len_size != 4)
        std::abort();
    const uint32_t length = uint32_t(len[0]) << 24 | uint32_t(len[1]) << 16 | uint32_t(len[2]) << 8 | len[3];
    if (length != file.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fs::path& dir = fuzzfolder::Folder("list_editor");
    const fs::path program = dir / "program";
    const fs::path temp = dir / "editor";
    const fs::path firmware = dir / "fw.bin";
    fs::remove_all(temp);
    fs::create_directory(temp);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << "program image";
    FuzzedDataProvider in(data, size);
    const uint8_t control = in.ConsumeIntegral<uint8_t>();

    std::vector<std::string> model[3];
    for (size_t k = 0; k < 3; ++k) {
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 12);
        std::vector<uint16_t> words(count);
        for (auto& w : words) w = in.ConsumeIntegral<uint16_t>();
        if (in.ConsumeBool()) continue;  // no such resource
        const auto plain = EncodeIdList(words);
        if (UpdateResourceBuffer(program, plain, static_cast<uint32_t>(plain.size()), kLists[k].resource,
                                 zelm::res::RT_RCDATA, true) != 1)
            std::abort();
        for (size_t r = 0; r + kLists[k].words <= words.size(); r += kLists[k].words)
            model[k].push_back(record_text(words, r, kLists[k].words));
    }
    std::vector<uint8_t> fw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
    if (control & 1) add_suffix(fw, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>());
    std::ofstream(firmware, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(fw.data()), static_cast<std::streamsize>(fw.size()));
    const std::vector<uint8_t> original = read_bytes(program);

    Session first;
    first.chosen = firmware.string();
    zelm::ui::HeadlessView& view = first.view;
    std::string title, settings;
    {
        CWListEditor editor(view, kUnlockToken, {program, temp, {}});
        editor.OnInitDialog();
        for (size_t k = 0; k < 3; ++k)
            if (items(view, kLists[k].list) != model[k]) std::abort();

        for (int step = 0; step < 40 && in.remaining_bytes() > 0; ++step) {
            const size_t k = in.ConsumeIntegralInRange<size_t>(0, 2);
            const int list = kLists[k].list;
            const int selected = view.list_selection(list);
            const int count = view.list_count(list);
            switch (in.ConsumeIntegralInRange(0, 10)) {
                case 0: {  // typing into an entry field
                    const int edit = kEdits[in.ConsumeIntegralInRange<size_t>(0, 7)];
                    view.set_text(edit, in.ConsumeBool() ? in.ConsumeRandomLengthString(10)
                                                         : Format("%X", in.ConsumeIntegral<uint16_t>()));
                    break;
                }
                case 1: {  // Add
                    if (k == 2) {
                        view.list_select(kEraseBcdCondition, in.ConsumeIntegralInRange(-1, 6));
                        view.list_select(kEraseSubCondition, in.ConsumeIntegralInRange(-1, 6));
                    }
                    const int src_edits[4] = {kVid, kPid, kBcd, kSub};
                    const int erase_edits[4] = {kEraseVid, kErasePid, kEraseBcd, kEraseSub};
                    std::string entry = typed_entry(view, k == 2 ? erase_edits : src_edits);
                    if (k == 2 && !entry.empty()) {
                        const int b = view.list_selection(kEraseBcdCondition);
                        const int s = view.list_selection(kEraseSubCondition);
                        entry += Format(",%02d%02d", b >= 0 && b <= 5 ? b : 0, s >= 0 && s <= 5 ? s : 0);
                    }
                    editor.on_button(k == 0 ? kAddSource : k == 1 ? kAddDest : kAddErase);
                    if (!entry.empty() && model[k].size() < kLists[k].limit) model[k].push_back(entry);
                    break;
                }
                case 2:  // Delete
                    editor.on_button(k == 0 ? kDeleteSource : k == 1 ? kDeleteDest : kDeleteErase);
                    if (selected >= 0) model[k].erase(model[k].begin() + selected);
                    if (view.list_selection(list) != -1 && selected >= 0) std::abort();
                    break;
                case 3:    // Up
                case 4: {  // Down
                    const int delta = in.ConsumeBool() ? -1 : 1;
                    editor.on_button(delta < 0 ? (k == 0   ? kSourceUp
                                                  : k == 1 ? kDestUp
                                                           : kEraseUp)
                                               : (k == 0   ? kSourceDown
                                                  : k == 1 ? kDestDown
                                                           : kEraseDown));
                    if (selected >= 0 && selected + delta >= 0 && selected + delta < count) {
                        std::swap(model[k][selected], model[k][selected + delta]);
                        if (view.list_selection(list) != selected + delta) std::abort();
                    }
                    break;
                }
                case 5:  // choosing an entry
                    view.list_select(list, in.ConsumeIntegralInRange(-1, count));
                    editor.on_selection_changed(list);
                    break;
                case 6: {  // choosing an entry and adding it again to a list of the same kind
                    if (count == 0) break;
                    const int i = in.ConsumeIntegralInRange(0, count - 1);
                    view.list_select(list, i);
                    editor.on_selection_changed(list);
                    const size_t target = k == 2 ? 2 : in.ConsumeIntegralInRange<size_t>(0, 1);
                    if (k == 2) {
                        // The fields and the conditions come from the entry;
                        // its last field holds codes 0..5 only when made by Add.
                        const std::string e = view.list_item(list, i);
                        const int64_t codes = ParseHex16(e.substr(e.size() - 4));
                        if ((codes >> 8) > 5 || (codes & 0xFF) > 5) break;
                    }
                    const std::string entry = view.list_item(list, i);
                    editor.on_button(target == 0 ? kAddSource : target == 1 ? kAddDest : kAddErase);
                    if (model[target].size() < kLists[target].limit) {
                        model[target].push_back(entry);
                        if (view.list_item(kLists[target].list, view.list_count(kLists[target].list) - 1) !=
                            entry)
                            std::abort();
                    }
                    break;
                }
                case 7: {  // Load FW, then Append
                    first.messages.clear();
                    editor.on_button(kLoadFw);
                    if (first.said("Error sfw input!") == editor.FirmwareLoaded()) std::abort();
                    if (!editor.FirmwareLoaded()) break;
                    const size_t position = static_cast<size_t>(view.list_count(kSlotList));
                    view.set_text(kSlotBcd, Format("%X", in.ConsumeIntegral<uint16_t>()));
                    editor.on_button(kAppend);
                    if (first.said("Append OK")) check_slot(editor.CopyPath(), position, fw);
                    break;
                }
                case 8:  // Update or Delete of the chosen slot
                    view.list_select(kSlotList, in.ConsumeIntegralInRange(-1, view.list_count(kSlotList)));
                    editor.on_selection_changed(kSlotList);
                    editor.on_button(in.ConsumeBool() ? kUpdate : kDelete);
                    break;
                case 9:
                    title = in.ConsumeRandomLengthString(40);
                    view.set_text(kNewTitle, title);
                    break;
                case 10:
                    settings = in.ConsumeRandomLengthString(200);
                    view.set_text(kSettings, settings);
                    break;
            }
            if (items(view, list) != model[k]) std::abort();
        }

        settings = view.text(kSettings);
        view.clear_calls();
        first.messages.clear();
        editor.on_button(kSaveClose);
        const auto calls = view.calls();
        const bool replaced = std::find(calls.begin(), calls.end(), "end_dialog 88") != calls.end();
        const bool counts_match = model[0].size() == model[1].size();
        if (replaced != (counts_match && !settings.empty())) std::abort();
        if (!replaced) {
            if (read_bytes(program) != original) std::abort();
            // A save that stops keeps the lists as they were.
            for (size_t k = 0; k < 3; ++k)
                if (items(view, kLists[k].list) != model[k]) std::abort();
            editor.OnClose();
            if (!fs::is_empty(temp)) std::abort();
            return 0;
        }
    }
    if (!fs::is_empty(temp)) std::abort();

    Session second;
    {
        CWListEditor editor(second.view, kUnlockToken, {program, temp, {}});
        editor.OnInitDialog();
        for (size_t k = 0; k < 3; ++k)
            if (items(second.view, kLists[k].list) != model[k]) std::abort();
        const std::string new_title = view.text(kNewTitle);
        if (!new_title.empty() &&
            zelm::sys::utf16_to_utf8(zelm::sys::utf8_to_utf16(new_title)) == new_title &&
            second.view.text(kCurrentTitle) != new_title)
            std::abort();
        const std::string stored = CutToBytes(settings, 4095);
        if (second.view.text(kSettings) != stored.substr(0, stored.find('\0'))) std::abort();
        if (second.view.list_count(kSlotList) != view.list_count(kSlotList)) std::abort();
        editor.OnClose();
    }
    if (!fs::is_empty(temp)) std::abort();
    return 0;
}
