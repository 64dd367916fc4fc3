// The package's tool title (string 140) and built-in settings (RCDATA 141)
// as the tool reads them: LoadToolTitle and LoadInternalSetting over a
// program file whose resources the input describes.
//
// Input: a control byte, then the data. Bit 0: the title is written as the
// builder writes it (UpdateToolTitleResource), else string block 9 is raw
// bytes; bit 1: the settings are written as the builder writes them
// (enciphered), else RCDATA 141 is raw bytes, enciphered when bit 2 is set;
// bit 3: the block or the settings resource is left out.
//
// Checks: a title written as valid UTF-8 reads back as itself; a raw block
// gives entry 12 as a plain walk over its 16 counted entries finds it, or
// "" when the block ends before its 16th entry; the settings read back as the text
// up to its first zero or 0xFF byte, nothing when that is empty; raw
// settings the same over their deciphered (or plain) bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "package/package_resources.h"
#include "package/title_resource.h"
#include "resource_store.h"
#include "resources/resources.h"
#include "system/utf.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

constexpr uint16_t kTitleBlock = 140 / 16 + 1;
constexpr size_t kTitleEntry = 140 % 16;

// Entry 12 of a string block by a plain walk; nullopt when the block ends
// before its 16th entry does.
std::optional<std::u16string> entry_of(const std::vector<uint8_t>& block) {
    std::optional<std::u16string> entry;
    size_t at = 0;
    for (size_t e = 0; e < 16; ++e) {
        if (at + 2 > block.size()) return std::nullopt;
        const size_t count = block[at] | block[at + 1] << 8;
        at += 2;
        if (at + 2 * count > block.size()) return std::nullopt;
        if (e == kTitleEntry) {
            entry.emplace();
            for (size_t i = 0; i < count; ++i)
                entry->push_back(static_cast<char16_t>(block[at + 2 * i] | block[at + 2 * i + 1] << 8));
        }
        at += 2 * count;
    }
    return entry;
}

// Text up to the first zero or 0xFF byte; nullopt when that is empty.
std::optional<std::string> settings_text(const std::vector<uint8_t>& bytes) {
    const auto end = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0 || b == 0xFF; });
    if (end == bytes.begin()) return std::nullopt;
    return std::string(bytes.begin(), end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fs::path& dir = fuzzfolder::Folder("package_title");
    const fs::path file = dir / "program";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "program image";
    const uint8_t control = data[0];
    FuzzedDataProvider in(data + 1, size - 1);
    const bool leave_out = control & 8;

    std::optional<std::string> expected_title;
    std::optional<std::vector<uint8_t>> raw_block;
    if (control & 1) {
        const std::string title = in.ConsumeRandomLengthString(600);
        if (!leave_out) {
            if (!zelm::builder::UpdateToolTitleResource(file, title, zelm::res::kDefaultLanguage))
                std::abort();
            if (zelm::sys::utf16_to_utf8(zelm::sys::utf8_to_utf16(title)) == title) expected_title = title;
        } else {
            expected_title = "";
        }
    } else if (!leave_out) {
        raw_block = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1200));
    }

    std::optional<std::string> expected_settings;
    std::vector<uint8_t> setting_bytes = in.ConsumeRemainingBytes<uint8_t>();
    {
        auto update = zelm::res::ResourceUpdate::begin(file);
        if (!update) std::abort();
        if (raw_block &&
            !update->put(zelm::res::RT_STRING, kTitleBlock, zelm::res::kDefaultLanguage, *raw_block))
            std::abort();
        if (!leave_out && !(control & 2)) {
            std::vector<uint8_t> stored = setting_bytes;
            std::vector<uint8_t> plain = setting_bytes;
            if (control & 4) {
                stored.resize(CipherLength(stored.size()), 0);
                plain = stored;
                if (!FirmwareEncryptBuffer(plain, plain.size(), stored)) std::abort();
            }
            if (!update->put(zelm::res::RT_RCDATA, 141, zelm::res::kDefaultLanguage, stored)) std::abort();
            // Unenciphered bytes are deciphered all the same.
            if (control & 4) {
                expected_settings = settings_text(plain);
            } else if (!stored.empty()) {
                std::vector<uint8_t> padded = stored;
                padded.resize(CipherLength(padded.size()), 0);
                std::vector<uint8_t> deciphered(padded.size());
                if (!FirmwareDecryptBuffer(padded, padded.size(), deciphered)) std::abort();
                deciphered.resize(stored.size());
                expected_settings = settings_text(deciphered);
            }
        }
        if (!update->commit()) std::abort();
    }
    if (!leave_out && (control & 2)) {
        if (UpdateResourceBuffer(file, setting_bytes, static_cast<uint32_t>(setting_bytes.size()), 141,
                                 zelm::res::RT_RCDATA, true) != 1)
            std::abort();
        expected_settings = settings_text(setting_bytes);
    }

    const auto module = zelm::res::ResourceModule::open(file);
    if (!module) std::abort();
    const std::string title = LoadToolTitle(*module);
    if (expected_title && title != *expected_title) std::abort();
    if (raw_block) {
        const auto entry = entry_of(*raw_block);
        if (title != (entry ? zelm::sys::utf16_to_utf8(*entry) : std::string())) std::abort();
    }
    if (LoadInternalSetting(*module) != expected_settings) std::abort();
    return 0;
}
