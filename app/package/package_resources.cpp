/*
 * Loads a firmware package from a resource module. LoadResources resets the PackageResources,
 * collects slot ids from NAME entries, and fills the source, destination, erase and condition
 * tables from deciphered list resources that start with kPackageListMarker. The first slot's
 * image, built from its LEN and BIN entries, becomes the package image guarded by image_mutex_.
 * PackagePresent ends true when any list's first two words are both nonzero or that image loads.
 * The module is kept so ReadSlotImage and CheckBinaryLength can read other slots later.
 */
#include "package/package_resources.h"

#include <algorithm>
#include <cstdio>

#include "debug_logger.h"
#include "resource_store.h"

namespace tarnwick {

using zelm::res::ResId;
using zelm::res::ResourceModule;

namespace {

// NAME entries list the slot ids; LEN and BIN hold each slot's image length and image.
const ResId kNameType = ResId::named("NAME");
const ResId kBinType = ResId::named("BIN");
const ResId kLenType = ResId::named("LEN");

// Formats printf-style into a std::string for the relay log; the attribute lets the compiler check
// the arguments against fmt.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = CDebugMessage::FormatStringV(fmt, args);
    va_end(args);
    return s;
}

// Tells read_list where one list goes: its resource id, label, record size in 16-bit words, and
// the destination table and word count.
struct ListSpec {
    uint16_t id;
    const char* name;  // in the log lines
    size_t record_words;
    uint16_t* table;
    size_t* count;
};

// Reads a little-endian word at byte offset at, so bytes 0x34 0x12 give 0x1234; the caller keeps
// at+1 in range.
uint16_t word_at(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Logs the record at word index first. Erase records have five words and all others four, so t
// must hold that many.
void log_record(const RelayLog& log, uint16_t list_id, size_t first, const uint16_t* t) {
    switch (list_id) {
        case kResSourceList:
            log(format(" [RES] Src[%zu] : %04X / %04X / %04X / %04X\r\n", first, t[0], t[1], t[2], t[3]));
            break;
        case kResDestinationList:
            log(format(" [RES] Dest[%zu] : %04X / %04X / %04X / %04X\r\n", first, t[0], t[1], t[2], t[3]));
            break;
        case kResEraseList:
            log(format(" [RES] Erase[%zu] : %04X / %04X / %04X / %04X / %04X\r\n", first, t[0], t[1], t[2],
                       t[3], t[4]));
            break;
        default:
            log(format(" [RES] Built-in condition [%zu] : %04X / %04X / %04X / %04X\r\n", first, t[0], t[1],
                       t[2], t[3]));
            break;
    }
}

// Reads one list into its table and count. nullopt when it is missing or
// invalid (table and count untouched); else whether it marks the package
// present.
std::optional<bool> read_list(const ResourceModule& module, const ListSpec& spec, const RelayLog& log) {
    const auto bytes = LoadDeciphered(module, zelm::res::RT_RCDATA, spec.id);
    if (!bytes) {
        log(format(" [RES] %s list resource load fail.\r\n", spec.name));
        return std::nullopt;
    }
    log(format(" [RES] %s list resource read ok, size %zu \r\n", spec.name, bytes->size()));
    // At most kPackageTableWords words are written into the table.
    const ParsedList parsed =
        ParsePackageList(*bytes, spec.record_words, std::span<uint16_t>(spec.table, kPackageTableWords));
    if (parsed.status == ListStatus::TooShort) {
        log(format(" [RES] invalid %s list..\r\n", spec.name));
        return std::nullopt;
    }
    if (parsed.status == ListStatus::BadMarker) {
        log(format(" [RES] invalid %s list.\r\n", spec.name));
        return std::nullopt;
    }
    const size_t words = parsed.words;
    *spec.count = words;
    for (size_t i = 0; i < words; i += spec.record_words) log_record(log, spec.id, i, spec.table + i);
    // A list marks the package present only with at least two words and the first two nonzero; a
    // valid list with no words is counted but marks nothing.
    return words >= 2 && spec.table[0] != 0 && spec.table[1] != 0;
}

// The image of a slot id: LEN gives the length, BIN holds it rounded up to
// 16 bytes. On failure the message for the relay log ("" when silent).
struct SlotImage {
    std::vector<uint8_t> bytes;  // deciphered BIN, at least `length` bytes
    // Taken from LEN, big-endian.
    size_t length = 0;
    // The deciphered BIN size, which LoadResources logs.
    size_t bin_size = 0;
    // Empty together with ok false means a silent, empty slot.
    std::string error;
    bool ok = false;
};

SlotImage read_slot(const ResourceModule& module, uint16_t id) {
    SlotImage s;
    const auto len = module.find(kLenType, id);
    if (!len) {
        s.error = "Load binary length fail\r\n";
        return s;
    }
    // A LEN of zero or one byte is an empty slot: a failure with no message, which LoadResources
    // treats as no slots at all.
    if (len->size() <= 1) return s;
    if (len->size() != 4) {
        s.error = "Length not match.\r\n";
        return s;
    }
    // Bytes 00 01 00 00 give 65536.
    s.length = size_t((*len)[0]) << 24 | size_t((*len)[1]) << 16 | size_t((*len)[2]) << 8 | (*len)[3];
    auto bin = LoadDeciphered(module, kBinType, id);
    if (!bin) {
        s.error = "Load binary fail\r\n";
        return s;
    }
    s.bin_size = bin->size();
    // A BIN of one byte or less is likewise an empty slot and silent.
    if (bin->size() <= 1) return s;
    // A zero length, or a BIN size other than CipherLength(length), is rejected.
    if (s.length == 0 || bin->size() != CipherLength(s.length)) {
        s.error = "Length not match.\r\n";
        return s;
    }
    s.bytes = std::move(*bin);
    s.ok = true;
    return s;
}

}  // namespace

// The layout is kPackageListMarker at the start, a word count at byte 10, and the words from byte
// 12. Input no longer than the marker, or zero record_words, returns the default result; a wrong
// marker returns BadMarker.
ParsedList ParsePackageList(std::span<const uint8_t> bytes, size_t record_words, std::span<uint16_t> table) {
    ParsedList out;
    if (bytes.size() <= kPackageListMarker.size() || record_words == 0) return out;
    if (!std::equal(kPackageListMarker.begin(), kPackageListMarker.end(), bytes.begin())) {
        out.status = ListStatus::BadMarker;
        return out;
    }
    out.status = ListStatus::Ok;
    // A list with the marker but no count field is valid and has no words.
    if (bytes.size() < 12) return out;
    const size_t n = word_at(bytes, 10);
    const size_t held = (bytes.size() - 12) / 2;
    // The count is cut to what both the table and the bytes hold, then down to whole records: n 20
    // with 14 words held and 4-word records gives 12 words.
    out.words = std::min({n, table.size(), held}) / record_words * record_words;
    for (size_t i = 0; i < out.words; ++i) table[i] = word_at(bytes, 12 + 2 * i);
    return out;
}

// The stored bytes are padded with zeros to CipherLength(size), deciphered in place and cut back
// to size. A missing resource or a failed decipher gives nullopt; an empty resource gives an empty
// vector without deciphering.
std::optional<std::vector<uint8_t>> LoadDeciphered(const ResourceModule& module, const ResId& type,
                                                   uint16_t id) {
    const auto stored = module.find(type, id);
    if (!stored) return std::nullopt;
    const size_t size = stored->size();
    std::vector<uint8_t> padded(CipherLength(size), 0);
    std::copy(stored->begin(), stored->end(), padded.begin());
    if (size > 0 && !FirmwareDecryptBuffer(padded, size, padded)) return std::nullopt;
    padded.resize(size);
    return padded;
}

// An index past the table is clamped to the last whole record, so the read stays inside the array.
DeviceIdRecord PackageResources::device_record(const std::array<uint16_t, kPackageTableWords>& t, size_t i) {
    const size_t at = std::min(i, kPackageTableWords / 4 - 1) * 4;
    return {t[at], t[at + 1], t[at + 2], t[at + 3]};
}

// Uses the same clamping with five-word records.
EraseRule PackageResources::EraseRuleAt(size_t i) const {
    const size_t at = std::min(i, kPackageTableWords / 5 - 1) * 5;
    return {Erase[at], Erase[at + 1], Erase[at + 2], Erase[at + 3], Erase[at + 4]};
}

FirmwareCondition PackageResources::ConditionAt(size_t i) const {
    const size_t at = std::min(i, kPackageTableWords / 4 - 1) * 4;
    return {Conditions[at], Conditions[at + 1], Conditions[at + 2], Conditions[at + 3]};
}

// Unlike ConditionAt, a slot at or beyond ConditionRecordCount gives nullopt instead of a clamped
// record.
std::optional<FirmwareCondition> PackageResources::SlotCondition(size_t slot) const {
    if (slot >= ConditionRecordCount()) return std::nullopt;
    return ConditionAt(slot);
}

// The copy is taken under the lock, so buffer and length always come from the same SetImage.
FirmwareImage PackageResources::Image() const {
    std::lock_guard lock(image_mutex_);
    return image_;
}

// The length is cut to the buffer size, and the shared buffer is built before the lock is taken.
void PackageResources::SetImage(std::vector<uint8_t> buffer, size_t length) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(buffer));
    std::lock_guard lock(image_mutex_);
    image_.buffer = std::move(shared);
    image_.length = std::min(length, image_.buffer->size());
}

bool LoadResources(PackageResources& p, std::shared_ptr<const ResourceModule> module, const RelayLog& relay) {
    // A null relay is replaced by one that drops every message.
    const RelayLog log = relay ? relay : RelayLog([](const std::string&) {});
    DBG_LOG("Load Resources");
    // Every field is reset first, so a failed or partial load keeps nothing of an earlier module.
    p.SlotIds.clear();
    p.Source.fill(0);
    p.Destination.fill(0);
    p.Erase.fill(0);
    p.Conditions.fill(0);
    p.DeviceIdCount = p.SourceWords = p.DestinationWords = p.EraseCount = p.ConditionCount = 0;
    p.PackagePresent = false;
    p.SetImage({}, 0);
    // Stored even when null, which makes ReadSlotImage return nullopt afterwards.
    p.module_ = module;
    if (!module) return false;

    for (const ResId& type : module->table().types()) {
        if (type != kNameType) continue;
        for (const ResId& name : module->table().names(type)) {
            // Ids below 1000 are no slots; they do not end the list.
            if (!name.is_int() || name.int_id() < kFirstSlotId) continue;
            // Ids beyond kMaxSlots are dropped, and the rest keep the order in which the table
            // names them.
            if (p.SlotIds.size() < kMaxSlots) p.SlotIds.push_back(name.int_id());
        }
    }

    bool present = false;
    const ListSpec source{kResSourceList, "src", 4, p.Source.data(), &p.SourceWords};
    const ListSpec dest{kResDestinationList, "dest", 4, p.Destination.data(), &p.DestinationWords};
    // Both device lists store into the one count: the last valid one governs.
    for (const ListSpec* spec : {&source, &dest}) {
        if (const auto marks = read_list(*module, *spec, log)) {
            present |= *marks;
            p.DeviceIdCount = *spec->count;
        }
    }

    // Only the first slot is loaded here; the others are read on demand by ReadSlotImage.
    if (p.SlotIds.empty()) {
        log(" [RES] sfw resource load fail.\r\n");
    } else {
        const SlotImage slot = read_slot(*module, p.SlotIds[0]);
        if (slot.ok) {
            log(format(" [RES] sfw resource read ok, size %zu \r\n", slot.bin_size));
            // The buffer gets kImageSlack bytes of 0xFF after the image, and the recorded length
            // excludes them.
            std::vector<uint8_t> buffer(slot.length + kImageSlack, 0xFF);
            std::copy_n(slot.bytes.begin(), slot.length, buffer.begin());
            p.SetImage(std::move(buffer), slot.length);
            log(format(" [RES] load sfw 0x%zX\r\n", slot.length));
            present = true;
        } else if (slot.error.empty()) {
            // A silently empty first slot clears every slot id, while a slot failing with a
            // message keeps them.
            p.SlotIds.clear();
            log(" [RES] sfw resource empty\r\n");
        } else {
            log(slot.error);
        }
    }

    const ListSpec erase{kResEraseList, "erase", 5, p.Erase.data(), &p.EraseCount};
    const ListSpec cond{kResConditionList, "condition", 4, p.Conditions.data(), &p.ConditionCount};
    // The erase and condition lists leave DeviceIdCount alone, and each logs its own count when
    // valid.
    for (const ListSpec* spec : {&erase, &cond}) {
        const auto marks = read_list(*module, *spec, log);
        present |= marks.value_or(false);
        if (marks) log(format(" [RES] Load resource list ok, i found %zu resources\r\n", *spec->count));
    }

    // This line reports the device id count.
    log(format(" [RES] Load resource list ok, i found %zu resources\r\n", p.DeviceIdCount));
    p.PackagePresent = present;
    return present;
}

// Re-reads any slot from the stored module and copies exactly length bytes, with no slack. A
// failure's message reaches the relay only when both exist.
std::optional<FirmwareImage> ReadSlotImage(const PackageResources& p, size_t slot, const RelayLog& relay) {
    const auto module = p.Module();
    if (!module || slot >= p.SlotIds.size()) return std::nullopt;
    const SlotImage s = read_slot(*module, p.SlotIds[slot]);
    if (!s.ok) {
        if (!s.error.empty() && relay) relay(s.error);
        return std::nullopt;
    }
    FirmwareImage image;
    image.buffer = std::make_shared<const std::vector<uint8_t>>(
        s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.length));
    image.length = s.length;
    return image;
}

// Returns 1 after making the slot's image the package image, or 0 when the slot cannot be read; no
// 0xFF slack is added, unlike in LoadResources.
int CheckBinaryLength(PackageResources& p, size_t slot, const RelayLog& relay) {
    std::optional<FirmwareImage> image = ReadSlotImage(p, slot, relay);
    if (!image) return 0;
    p.SetImage(std::vector<uint8_t>(*image->buffer), image->length);
    return 1;
}

// An absent title resource gives an empty string.
std::string LoadToolTitle(const ResourceModule& module) {
    const auto title = zelm::res::load_string(module, kResToolTitle);
    return title ? zelm::res::utf16_to_utf8(*title) : std::string();
}

// The deciphered setting is read as text up to its first 0 or 0xFF byte; empty text gives nullopt,
// the same as a missing resource.
std::optional<std::string> LoadInternalSetting(const ResourceModule& module) {
    const auto bytes = LoadDeciphered(module, zelm::res::RT_RCDATA, kResInternalSetting);
    if (!bytes) return std::nullopt;
    const auto end =
        std::find_if(bytes->begin(), bytes->end(), [](uint8_t b) { return b == 0 || b == 0xFF; });
    if (end == bytes->begin()) return std::nullopt;
    return std::string(bytes->begin(), end);
}

}  // namespace tarnwick
