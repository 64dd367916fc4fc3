// Package resources as the tool and the builder open them through
// ResourceModule: LoadResources and the slot images, EnumerateSlots and the
// list editor's ShowFirmwareInfo, over a program file whose resources the
// input describes (lists and firmware images enciphered as the builder
// writes them).
//
// Input: a control byte (bit 0: the list editor too), then up to 8
// resources drawn from the rest: a well-formed list (133, 134, 142 or 147)
// of up to 1275 words; a slot (id 1000..1007) with NAME, BIN and a LEN that
// is right or taken from the input; raw bytes, enciphered, as one of the
// lists; or a resource of any other type and id.
//
// Checks: a well-formed list reads back as the whole records written, at
// most the table's size; slots are the NAME ids from 1000 on, ascending; a
// slot image reads back as the bytes written when its LEN is right, and
// the first slot is the package image; EnumerateSlots records exactly the
// ids of the slot resources; ShowFirmwareInfo shows each listed slot and
// its size, and the editor leaves no file behind in its temp folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "editor/dialog_ids.h"
#include "editor/list_editor.h"
#include "fuzz_folder.h"
#include "package/package_resources.h"
#include "package/slot_ids.h"
#include "resource_store.h"
#include "system/system.h"
#include "ui/view.h"

using namespace tarnwick;

namespace fs = std::filesystem;
using zelm::res::ResId;

namespace {

struct Slot {
    std::vector<uint8_t> bin;
    bool length_right = false;
    std::vector<uint8_t> len;
};

struct Written {
    std::map<uint16_t, std::vector<uint16_t>> lists;  // well-formed lists by id
    std::set<uint16_t> broken_lists;                  // lists of raw bytes
    std::map<uint16_t, Slot> slots;                   // by id
};

constexpr uint16_t kLists[] = {kResSourceList, kResDestinationList, kResEraseList, kResConditionList};

// The resources to write, gathered and then written in one update as the
// builder's writer stores them (language 0x400, enciphered ones padded
// with zeros to whole blocks).
struct Pending {
    std::vector<std::tuple<ResId, uint16_t, std::vector<uint8_t>>> resources;
};

bool put(Pending& pending, std::span<const uint8_t> data, uint16_t id, const ResId& type, bool encrypt) {
    std::vector<uint8_t> bytes(data.begin(), data.end());
    if (encrypt) {
        bytes.resize(CipherLength(bytes.size()), 0);
        if (!FirmwareEncryptBuffer(bytes, bytes.size(), bytes)) std::abort();
    }
    pending.resources.emplace_back(type, id, std::move(bytes));
    return true;
}

void commit(const fs::path& file, const Pending& pending) {
    auto update = zelm::res::ResourceUpdate::begin(file);
    if (!update) std::abort();
    for (const auto& [type, id, bytes] : pending.resources)
        if (!update->put(type, id, 0x400, bytes)) std::abort();
    if (!update->commit()) std::abort();
}

void build(FuzzedDataProvider& in, Pending& file, Written& w) {
    for (int n = 0; n < 8 && in.remaining_bytes() > 0; ++n) {
        const int kind = in.ConsumeIntegralInRange(0, 9);
        if (kind <= 3) {
            const uint16_t id = kLists[kind];
            std::vector<uint16_t> words(in.ConsumeIntegral<uint8_t>() * 5u);
            for (auto& word : words) word = in.ConsumeIntegral<uint16_t>();
            std::vector<uint8_t> bytes(kPackageListMarker.begin(), kPackageListMarker.end());
            bytes.push_back(static_cast<uint8_t>(words.size()));
            bytes.push_back(static_cast<uint8_t>(words.size() >> 8));
            for (uint16_t word : words) {
                bytes.push_back(static_cast<uint8_t>(word));
                bytes.push_back(static_cast<uint8_t>(word >> 8));
            }
            if (put(file, bytes, id, zelm::res::RT_RCDATA, true)) {
                w.lists[id] = words;
                w.broken_lists.erase(id);
            }
        } else if (kind <= 7) {
            const uint16_t id = static_cast<uint16_t>(1000 + in.ConsumeIntegral<uint8_t>() % 8);
            Slot s;
            s.bin = in.ConsumeBytes<uint8_t>(in.ConsumeIntegral<uint8_t>());
            if (s.bin.empty()) s.bin.push_back(0x5A);
            s.length_right = kind == 4;
            const uint32_t length = static_cast<uint32_t>(s.bin.size());
            s.len = s.length_right ? std::vector<uint8_t>{static_cast<uint8_t>(length >> 24),
                                                          static_cast<uint8_t>(length >> 16),
                                                          static_cast<uint8_t>(length >> 8),
                                                          static_cast<uint8_t>(length)}
                                   : in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 5));
            if (s.len.empty()) s.len.push_back(0);
            const std::string name = "n" + in.ConsumeRandomLengthString(20);
            const std::span<const uint8_t> name_bytes(reinterpret_cast<const uint8_t*>(name.data()),
                                                      name.size());
            bool ok = put(file, name_bytes, id, ResId::named("NAME"), false);
            ok = put(file, s.bin, id, ResId::named("BIN"), true) && ok;
            ok = put(file, s.len, id, ResId::named("LEN"), false) && ok;
            if (!ok) std::abort();  // the writer refuses no such resource
            w.slots[id] = std::move(s);
        } else if (kind == 8) {
            const uint16_t id = kLists[in.ConsumeIntegralInRange(0, 3)];
            const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
            if (put(file, bytes, id, zelm::res::RT_RCDATA, true)) {
                w.lists.erase(id);
                w.broken_lists.insert(id);
            }
        } else {
            const std::string type = in.ConsumeRandomLengthString(6);
            const uint16_t id = in.ConsumeIntegral<uint16_t>();
            const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32));
            const ResId rtype = type.empty() ? ResId(zelm::res::RT_RCDATA) : ResId::named(type);
            if (!rtype.valid()) continue;
            if (rtype == ResId(zelm::res::RT_RCDATA) &&
                std::find(std::begin(kLists), std::end(kLists), id) != std::end(kLists))
                continue;  // the lists are kinds of their own
            if (rtype.is_string() &&
                (rtype.name() == "NAME" || rtype.name() == "BIN" || rtype.name() == "LEN"))
                continue;
            put(file, bytes, id, rtype, false);
        }
    }
}

void check_lists(const PackageResources& p, const Written& w) {
    struct Table {
        uint16_t id;
        const std::array<uint16_t, kPackageTableWords>* words;
        size_t count;
        size_t record;
    };
    const Table tables[] = {{kResSourceList, &p.Source, p.SourceWords, 4},
                            {kResDestinationList, &p.Destination, p.DestinationWords, 4},
                            {kResEraseList, &p.Erase, p.EraseCount, 5},
                            {kResConditionList, &p.Conditions, p.ConditionCount, 4}};
    for (const Table& t : tables) {
        if (t.count % t.record != 0 || t.count > kPackageTableWords) std::abort();
        const auto it = w.lists.find(t.id);
        if (it == w.lists.end()) {
            if (!w.broken_lists.count(t.id) && t.count != 0) std::abort();
            continue;
        }
        const size_t want = std::min(it->second.size(), kPackageTableWords) / t.record * t.record;
        if (t.count != want || !std::equal(it->second.begin(), it->second.begin() + want, t.words->begin()))
            std::abort();
    }
    if (p.DeviceIdCount != 0 && p.DeviceIdCount != p.SourceWords && p.DeviceIdCount != p.DestinationWords)
        std::abort();
}

void check_slots(PackageResources& p, const Written& w) {
    std::vector<uint16_t> ids;
    for (const auto& [id, slot] : w.slots) ids.push_back(id);
    if (p.SlotIds != ids && !(p.SlotIds.empty() && !ids.empty())) std::abort();
    for (size_t i = 0; i < p.SlotIds.size(); ++i) {
        const Slot& s = w.slots.at(p.SlotIds[i]);
        const auto image = ReadSlotImage(p, i, {});
        if (s.length_right && !s.bin.empty() != image.has_value()) std::abort();
        if (image &&
            (image->length != image->buffer->size() || image->length > CipherLength(s.bin.size()) ||
             !std::equal(image->buffer->begin(),
                         image->buffer->begin() + std::min(image->length, s.bin.size()), s.bin.begin())))
            std::abort();
        if (i == 0 && image &&
            (p.Image().length != image->length ||
             !std::equal(image->buffer->begin(), image->buffer->end(), p.Image().buffer->begin())))
            std::abort();
        if (CheckBinaryLength(p, i, {}) != (image ? 1 : 0)) std::abort();
        if (image && (p.Image().length != image->length || *p.Image().buffer != *image->buffer)) std::abort();
    }
}

void check_enumeration(const zelm::res::ResourceModule& module, const Written& w) {
    zelm::builder::SlotIdTables t;
    t.name[5] = 77;  // cleared first
    zelm::builder::EnumerateSlots(module, t);
    size_t names = 0;
    for (size_t i = 0; i < zelm::builder::kSlotIdTableSize; ++i) {
        const uint32_t id = zelm::builder::SlotIdOf(i);
        const bool slot = w.slots.count(static_cast<uint16_t>(id)) > 0;
        if ((t.name[i] != 0) != slot || (t.bin[i] != 0) != slot || (t.len[i] != 0) != slot) std::abort();
        if (slot && (t.name[i] != id || t.bin[i] != id || t.len[i] != id)) std::abort();
        names += slot;
    }
    if (t.name_count != names) std::abort();
}

void check_editor(const fs::path& program, const fs::path& temp, const Written& w) {
    using namespace zelm::builder::editor_id;
    zelm::ui::HeadlessView view(std::vector<int>(std::begin(kAllControls), std::end(kAllControls)), {});
    view.set_message_box_answerer([](const zelm::ui::MessageBoxRequest&) { return zelm::ui::answer::kOk; });
    {
        zelm::builder::CWListEditor editor(view, zelm::builder::kUnlockToken, {program, temp, {}});
        editor.OnInitDialog();
        const int count = view.list_count(kSlotList);
        for (int i = 0; i < count; ++i) {
            editor.ShowFirmwareInfo(static_cast<size_t>(i));
            const std::string text = view.text(kFirmwareInfo);
            if (text.rfind("information of", 0) != 0 && text != "Load binary fail!\r\n" &&
                text != "Invalid buffer size.\r\n")
                std::abort();
            const auto it =
                w.slots.find(static_cast<uint16_t>(zelm::builder::SlotIdOf(static_cast<size_t>(i))));
            if (it != w.slots.end() && it->second.len.size() >= 4 && !it->second.bin.empty()) {
                const auto& l = it->second.len;
                char size[40];
                std::snprintf(size, sizeof size, "Binary size: 0x%X ",
                              uint32_t(l[0]) << 24 | uint32_t(l[1]) << 16 | uint32_t(l[2]) << 8 | l[3]);
                if (text.find(size) == std::string::npos) std::abort();
            }
        }
        editor.OnClose();
    }
    if (!fs::is_empty(temp)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = fuzzfolder::Folder("package");
    const fs::path file = dir / "program";
    const fs::path temp = dir / "editor";
    fs::remove_all(temp);
    fs::create_directory(temp);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "program image";
    if (size < 1) return 0;
    const bool with_editor = data[0] & 1;  // the editor is the slow part: every other input
    FuzzedDataProvider in(data + 1, size - 1);
    Written w;
    Pending pending;
    build(in, pending, w);
    commit(file, pending);

    zelm::res::ResError error{};
    auto opened = zelm::res::ResourceModule::open(file, &error);
    if (!opened) std::abort();
    const auto module = std::make_shared<const zelm::res::ResourceModule>(std::move(*opened));
    PackageResources package;
    LoadResources(package, module, {});
    check_lists(package, w);
    if (package.SlotIds.size() > kMaxSlots || !std::is_sorted(package.SlotIds.begin(), package.SlotIds.end()))
        std::abort();
    check_slots(package, w);
    check_enumeration(*module, w);
    if (with_editor) check_editor(file, temp, w);
    return 0;
}
