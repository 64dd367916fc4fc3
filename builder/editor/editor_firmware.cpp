// CWListEditor: the built-in firmware slots of the copy.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "editor/editor_text.h"
#include "editor/list_editor.h"
#include "package/retry.h"
#include "resource_store.h"
#include "system/file_trust.h"
#include "utilities.h"

namespace zelm::builder {

namespace fs = std::filesystem;
using zelm::res::ResId;
using zelm::res::ResourceModule;

namespace {

// read_firmware_file appends this many 0xFF bytes past the end of the file, and OnBnClickedLoadFw
// subtracts them again. The buffer kept in firmware_ is therefore padded, while firmware_length_
// and the LEN resource hold the real image length. For example, a 0x10000-byte file gives a
// 0x11000-byte buffer with a length of 0x10000.
constexpr size_t kFirmwareSlack = 4096;
// Slot names are cut to this many bytes with CutToBytes, both when WriteFirmwareSlot stores them
// and when the list or the info panel shows them.
constexpr size_t kMaxNameBytes = 255;
// A firmware file larger than a resource table can hold is refused.
constexpr uint64_t kMaxFirmwareFile = zelm::res::kMaxTableSize;

// Each slot is stored as three resources of the types NAME, BIN and LEN under one id from
// SlotIdOf. Each type id is built once, on first use.
const ResId& name_type() {
    static const ResId id = ResId::named("NAME");
    return id;
}
const ResId& bin_type() {
    static const ResId id = ResId::named("BIN");
    return id;
}
const ResId& len_type() {
    static const ResId id = ResId::named("LEN");
    return id;
}

// The first 16 bytes as "%02X ", a line break before the ninth.
std::string first_bytes(std::span<const uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (size_t i = 0; i < 16; ++i) {
        if (i == 8) text += "\r\n\t";
        // Positions past the end of the buffer print as FF, the same value as the padding, so a
        // short or empty buffer still gives 16 fields. hex has room for two digits, a space and
        // the terminator.
        std::snprintf(hex, sizeof hex, "%02X ", i < bytes.size() ? bytes[i] : 0xFF);
        text += hex;
    }
    return text;
}

std::optional<std::vector<uint8_t>> read_firmware_file(const fs::path& path) {
    // The read is bounded by kMaxFirmwareFile. If it fails, nullopt is returned as it is and no
    // padding is added.
    auto bytes = zelm::sys::read_regular_file(path, kMaxFirmwareFile);
    if (bytes) bytes->resize(bytes->size() + kFirmwareSlack, 0xFF);
    return bytes;
}

}  // namespace

int CWListEditor::WriteResource(std::span<const uint8_t> data, uint32_t size, uint32_t id, const ResId& type,
                                bool encrypt) {
    if (!copy_) return 0;
    // All writes go to the temporary copy through env_.writer, which the constructor sets to
    // UpdateResourceBuffer when none is given. Without a copy, nothing is written and 0 is
    // returned.
    return env_.writer(copy_->path(), data, size, id, type, encrypt);
}

// --- Load FW -----------------------------------------------------------------

void CWListEditor::OnBnClickedLoadFw() {
    using namespace editor_id;
    zelm::ui::FileOpenRequest request;
    request.default_extension = "bin";
    request.initial_name = "*.sfw;*.bin";
    request.filter = "FW files(*.bin;*.sfw)|*.bin;*.sfw;|Bin File(*.bin)|*.bin|sfw File(*.sfw)|*.sfw||";
    request.initial_folder = program_folder_.string();
    auto chosen = view_.choose_open_file(request);
    if (!chosen) return;
    const fs::path path(*chosen);
    // A path that cannot be opened as a regular file ends the handler here, before the previously
    // loaded image is cleared, so that image stays loaded.
    if (!zelm::sys::open_regular(path)) return;

    // The old image is dropped before the read, so a failed load leaves firmware_ empty and
    // firmware_length_ unset.
    firmware_.clear();
    firmware_length_.reset();
    auto bytes = read_firmware_file(path);
    FirmwareIdentity id;
    // The slack is subtracted only when the read succeeded, so the subtraction cannot wrap around.
    const size_t length = bytes ? bytes->size() - kFirmwareSlack : 0;
    // LoadBufferInfo parses VID, PID, BCD and SUB from the first length bytes. A read failure or a
    // parse failure shows the N/A text and keeps nothing.
    if (!bytes || !LoadBufferInfo(id, *bytes, length)) {
        Message("Error sfw input!");
        view_.set_text(kFirmwareInfo, Format("infomation of \"%s\" is N/A\r\n", path.c_str()));
        return;
    }
    firmware_ = std::move(*bytes);
    firmware_length_ = length;

    std::string text =
        Format("infomation of \"%s%s\"\r\n\tVID: 0x%04X, PID: 0x%04X, \r\n\tBCD: 0x%04X, SUB: 0x%04X\r\n",
               path.stem().c_str(), path.extension().c_str(), id.vid, id.pid, id.bcd, id.sub);
    text += "Binary buffer: \r\n\t" + first_bytes(firmware_) + "...\r\n";
    text += Format("Binary size: 0x%zX", length);
    // The slot name defaults to the file stem, and the BCD and SUB condition fields restart at
    // 0000 for the new image.
    view_.set_text(kSlotName, path.stem().string());
    view_.set_text(kSlotBcd, "0000");
    view_.set_text(kSlotSub, "0000");
    view_.set_text(kFirmwareInfo, text);
}

// --- Update, Append, Delete ------------------------------------------------

void CWListEditor::OnBnClickedUpdate() {
    const int selected = view_.list_selection(editor_id::kSlotList);
    // With no selection (-1), slot 0 is written. The list is refreshed even after a failure,
    // because earlier resource writes may already have reached the copy.
    if (WriteFirmwareSlot(selected < 0 ? 0 : static_cast<size_t>(selected))) Message("Update OK");
    RefreshFirmwareList();
}

void CWListEditor::OnBnClickedAppend() {
    if (!FirmwareLoaded()) {
        Message("please load fw first!");
        return;
    }
    // name_count from the last RefreshFirmwareList is both the number of slots and the position
    // that Append writes to.
    if (slots_.name_count >= kMaxFirmwareConditions) {
        Message("The firmware list is full: it holds at most " + std::to_string(kMaxFirmwareConditions) +
                " slots.");
        return;
    }
    if (WriteFirmwareSlot(slots_.name_count)) Message("Append OK");
    RefreshFirmwareList();
}

void CWListEditor::OnBnClickedDelete() {
    const int selected = view_.list_selection(editor_id::kSlotList);
    if (selected >= 0) DeleteFirmwareSlot(static_cast<size_t>(selected));
    RefreshFirmwareList();
}

void CWListEditor::OnLbnSelchangeFw() {
    const int selected = view_.list_selection(editor_id::kSlotList);
    if (selected >= 0) ShowFirmwareInfo(static_cast<size_t>(selected));
}

// --- Slot writers ------------------------------------------------------------

int CWListEditor::WriteFirmwareSlot(size_t position) {
    using namespace editor_id;
    // Positions past the conditions table are refused before any resource is written.
    if (position >= kMaxFirmwareConditions) return 0;
    // The conditions are checked first, so that a bad value writes nothing.
    auto bcd = HexField(kSlotBcd, "BcdDevice");
    if (!bcd) return 0;
    auto sub = HexField(kSlotSub, "SubVersion");
    if (!sub) return 0;
    const uint32_t id = SlotIdOf(position);

    // With no image loaded, Update rewrites only the name and the conditions, and the slot keeps
    // its BIN and LEN.
    if (firmware_length_) {
        const auto length = static_cast<uint32_t>(*firmware_length_);
        // BIN is written with the encrypt flag set and the unpadded length as its size. LEN and
        // NAME are written without encryption.
        if (!WithOneRetry([&] { return WriteResource(firmware_, length, id, bin_type(), true); })) {
            Message("Update Firmware fail");
            return 0;
        }
        // LEN holds the length as four bytes, most significant first, and ShowFirmwareInfo
        // rebuilds it in the same order. For example, 0x00012345 is stored as 00 01 23 45.
        const uint8_t big_endian[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        if (!WithOneRetry([&] { return WriteResource(big_endian, 4, id, len_type(), false); })) {
            Message("Update Firmware length fail");
            return 0;
        }
    }
    const std::string name = CutToBytes(view_.text(kSlotName), kMaxNameBytes);
    const std::span<const uint8_t> name_bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    if (!WithOneRetry([&] {
            return WriteResource(name_bytes, static_cast<uint32_t>(name.size()), id, name_type(), false);
        })) {
        Message("Update project name fail");
        return 0;
    }

    // A slot's conditions_ entry holds BCD, SUB, the BCD condition code and the SUB condition
    // code. It changes only in memory, and WriteFirmwareSlot's caller chain saves it through
    // WriteFirmwareConditions on Save && Close. A code outside 0..5, including -1 for no
    // selection, is stored as 0.
    uint16_t* entry = &conditions_[position * kConditionWords];
    entry[0] = *bcd;
    entry[1] = *sub;
    const int bcd_code = view_.list_selection(kSlotBcdCondition);
    const int sub_code = view_.list_selection(kSlotSubCondition);
    entry[2] = static_cast<uint16_t>(bcd_code >= 0 && bcd_code <= 5 ? bcd_code : 0);
    entry[3] = static_cast<uint16_t>(sub_code >= 0 && sub_code <= 5 ? sub_code : 0);
    return 1;
}

int CWListEditor::DeleteFirmwareSlot(size_t position) {
    // Every path returns 1. Failures show only in the debug output or in the info text.
    if (!copy_ || position >= kSlotIdTableSize) return 1;
    const uint32_t slot = SlotIdOf(position);
    // Every change goes into one ResourceUpdate: abandon discards it and commit writes it to the
    // copy.
    auto update = zelm::res::ResourceUpdate::begin(copy_->path());
    if (!update) {
        DebugPrintf("Could not open %s for writing.\n", copy_->path().c_str());
        return 1;
    }
    const uint32_t last_bin = slots_.last_bin_id();
    uint32_t last = slot;
    const bool is_last_position = position + 1 >= slots_.name_count;
    // Later slots move down by one id. NAME, BIN and LEN at each id t from slot+1 to last_bin are
    // copied to t-1, and then the three resources at the highest id that was copied are removed.
    // For example, deleting id 5 of ids 5, 6 and 7 copies 6 to 5 and 7 to 6, then removes 7.
    // Deleting the last position removes only its own id.
    if (!is_last_position && slot + 1 <= last_bin) {
        for (uint32_t t = slot + 1; t <= last_bin; ++t) {
            for (const ResId* type : {&name_type(), &bin_type(), &len_type()}) {
                const auto* entry =
                    update->table().find(*type, static_cast<uint16_t>(t), zelm::res::kDefaultLanguage);
                // If any of the three resources is missing in the range, the whole delete stops
                // with nothing changed.
                if (!entry) {
                    view_.set_text(editor_id::kFirmwareInfo, "Load binary fail\r\n");
                    update->abandon();
                    return 1;
                }
                const std::vector<uint8_t> data = entry->data;
                if (!update->put(*type, static_cast<uint16_t>(t - 1), zelm::res::kDefaultLanguage, data)) {
                    DebugPrintf("Update resource fail.");
                    update->abandon();
                    return 1;
                }
            }
            last = t;
        }
    }
    for (const ResId* type : {&name_type(), &bin_type(), &len_type()})
        if (!update->remove(*type, static_cast<uint16_t>(last), zelm::res::kDefaultLanguage))
            DebugPrintf("Update resource fail.");
    if (!update->commit()) {
        DebugPrintf("Could not write changes to file.");
    } else if (position < kMaxFirmwareConditions) {
        // The conditions move with their slots.
        auto from = conditions_.begin() + static_cast<std::ptrdiff_t>((position + 1) * kConditionWords);
        auto to = conditions_.begin() + static_cast<std::ptrdiff_t>(position * kConditionWords);
        std::copy(from, conditions_.end(), to);
        std::fill(conditions_.end() - kConditionWords, conditions_.end(), 0);
    }
    view_.set_text(editor_id::kFirmwareInfo, "");
    return 1;
}

// --- Slot list and information ----------------------------------------------

void CWListEditor::RefreshFirmwareList() {
    using namespace editor_id;
    // slots_ is cleared first, so a missing copy, or one that cannot be opened, leaves an empty
    // list.
    slots_.clear();
    std::optional<ResourceModule> module;
    if (copy_) module = ResourceModule::open(copy_->path());
    if (module) EnumerateSlots(*module, slots_);
    view_.list_clear(kSlotList);
    for (size_t k = 0; k < slots_.name_count; ++k) {
        std::optional<std::span<const uint8_t>> name;
        // A name id of zero, or a NAME resource that is missing or empty, shows as "k : N/A".
        if (slots_.name[k]) name = module->find(name_type(), static_cast<uint16_t>(slots_.name[k]));
        if (name && !name->empty()) {
            const std::string text(name->begin(), name->end());
            view_.list_add(kSlotList, Format("%zu : %s", k, CutToBytes(text, kMaxNameBytes).c_str()));
        } else {
            view_.list_add(kSlotList, Format("%zu : N/A", k));
        }
    }
    // The last entry is selected, so after an Append the new slot is the selected one.
    view_.list_select(kSlotList, view_.list_count(kSlotList) - 1);
}

void CWListEditor::ShowFirmwareInfo(size_t position) {
    using namespace editor_id;
    if (!copy_ || position >= kSlotIdTableSize) return;
    const uint32_t slot = SlotIdOf(position);
    std::vector<uint8_t> bin;
    uint32_t bin_size = 0;
    // BIN is read with the decrypt flag to match how it was written.
    if (!LoadResourceBufferFromFile(copy_->path(), bin, bin_size, slot, bin_type(), true)) {
        view_.set_text(kFirmwareInfo, "Load binary fail!\r\n");
        return;
    }
    if (bin_size == 0) {
        view_.set_text(kFirmwareInfo, "Invalid buffer size.\r\n");
        return;
    }

    // The image length is LEN's value; the BIN resource is padded.
    std::vector<uint8_t> len;
    uint32_t len_size = 0;
    const bool len_read = LoadResourceBufferFromFile(copy_->path(), len, len_size, slot, len_type(), false);
    std::optional<uint32_t> length;
    // A LEN shorter than four bytes leaves length unset, and that case is reported at the end of
    // the info text.
    if (len_read && len_size >= 4)
        length = static_cast<uint32_t>(len[0]) << 24 | static_cast<uint32_t>(len[1]) << 16 |
                 static_cast<uint32_t>(len[2]) << 8 | len[3];

    // A BIN of exactly one byte marks an empty slot: no identity is parsed, and the slot is shown
    // as N/A.
    const bool empty_slot = bin_size == 1;
    FirmwareIdentity id;
    // The image is parsed up to the LEN value, capped at the BIN size, or over the whole BIN when
    // LEN is absent. For example, a LEN of 0x12000 with a BIN of 0x11000 parses 0x11000 bytes.
    if (!empty_slot) LoadBufferInfo(id, bin, std::min<uint32_t>(length.value_or(bin_size), bin_size));

    std::string label;
    std::vector<uint8_t> name;
    uint32_t name_size = 0;
    if (LoadResourceBufferFromFile(copy_->path(), name, name_size, slot, name_type(), false)) {
        const std::string text =
            CutToBytes(std::string(name.begin(), name.begin() + name_size), kMaxNameBytes);
        view_.set_text(kSlotName, text);
        label = Format("%zu_%s", position, text.c_str());
    } else {
        // Without a NAME resource, the label comes from the list text with ':' replaced by '_',
        // for example "3 _ N/A".
        label = view_.list_item(kSlotList, static_cast<int>(position));
        std::replace(label.begin(), label.end(), ':', '_');
    }

    std::string text;
    if (empty_slot) {
        text = Format("information of \"%s\" is N/A\r\n", label.c_str());
    } else {
        text =
            Format("information of \"%s\"\r\n\tVID: 0x%04X, PID: 0x%04X,\r\n\tBCD: 0x%04X, SUB: 0x%04X\r\n",
                   label.c_str(), id.vid, id.pid, id.bcd, id.sub);
        // The condition fields are refilled only for a non-empty slot inside the conditions table.
        // Stored codes above 5 are shown as code 0.
        if (position < kMaxFirmwareConditions) {
            const uint16_t* entry = &conditions_[position * kConditionWords];
            view_.set_text(kSlotBcd, Format("%04X", entry[0]));
            view_.set_text(kSlotSub, Format("%04X", entry[1]));
            view_.list_select(kSlotBcdCondition, entry[2] <= 5 ? entry[2] : 0);
            view_.list_select(kSlotSubCondition, entry[3] <= 5 ? entry[3] : 0);
        }
    }
    text += "Binary buffer:\r\n\t" + first_bytes(bin) + "...\r\n";

    if (!len_read)
        text += "Load binary size fail\r\n";
    else if (!length)
        text += "Invalid buffer size..\r\n";
    else
        text += Format("Binary size: 0x%X \r\n\t", *length);
    view_.set_text(kFirmwareInfo, text);
}

}  // namespace zelm::builder
