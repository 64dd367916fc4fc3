// Extension commands that read firmware images given by the caller, without
// the device: "load_buffer_info", "load_buffer_info2", "sfw_smt_validation",
// "get_binary_hash", "calc_crc", "get_fw_code_version".
#include <cstring>
#include <span>

#include "extension/extension_command.h"
#include "extension/smt_validation.h"
#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "file/firmware_identity.h"
#include "file/whole_file.h"

namespace {

// An ID of 0xFFFF in all three fields means the suffix names no device.
constexpr uint16_t kAnyId = 0xFFFF;
// Byte 2 of an image holds its family tag.
constexpr size_t kFamilyAt = 2;

// The record as DFU_Load_Firmware_Info fills it, from a local file record.
template <class Info, void (*Fill)(const DfuFile&, Info*)>
struct LoadBufferInfo {
    struct Args {
        int* result;
        Info* info;
        const void* image;
        uint32_t size;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.info = a.next<Info*>();
        r.image = a.next<const void*>();
        r.size = a.next<unsigned>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static void run(ExtensionCall& call, const Args& a) {
        // A null image is accepted only when size is 0.
        if (!a.info || (!a.image && a.size)) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        DfuFile file;
        const int loaded = dfu_load_buffer(&file, a.image, a.size, DFU_SUFFIX_OPTIONAL, call.ctx, false);
        // The identity test comes before the load result, so an all-0xFFFF identity reports
        // DFU_ERR_FILE even when the load failed.
        if (file.idVendor == kAnyId && file.idProduct == kAnyId && file.bcdDevice == kAnyId) {
            put_result(a.result, DFU_ERR_FILE);
        } else if (loaded != DFU_OK) {
            put_result(a.result, loaded);  // a suffix whose CRC does not match
        } else {
            // The caller's record is written only on full success.
            Fill(file, a.info);
            put_result(a.result, DFU_OK);
        }
    }
};

struct SfwSmtValidation {
    struct Args {
        int* result;
        const char* firmware;
        const char* production;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.firmware = a.next<const char*>();
        r.production = a.next<const char*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static void run(ExtensionCall& call, const Args& a) {
        // A missing path is answered with DFU_OK, not an error.
        if (!a.firmware || !a.production) {
            put_result(a.result, DFU_OK);
            call.result = DFU_OK;
            return;
        }
        auto firmware = read_whole_file(a.firmware);
        if (!firmware) {
            put_result(a.result, DFU_ERR_FILE);
            call.result = DFU_ERR_FILE;
            return;
        }
        const char* production = a.production;
        // The production file is read only if sfw_smt_compare asks for it; the captured pointer
        // must stay valid throughout the call.
        const int r = sfw_smt_compare(*firmware, [production] { return read_whole_file(production); });
        put_result(a.result, r);
        call.result = r;
    }
};

// The 32-byte digest that families 'A' and '>' keep at file offset 0x1018.
struct GetBinaryHash {
    // The file needs at least 0x1018 + 32 = 4152 bytes to hold the digest.
    static constexpr size_t kDigestAt = 0x1018;
    static constexpr size_t kDigestSize = 32;
    static constexpr int kNoDigest = 65;  // family '<' carries none

    struct Args {
        int* result;
        const char* path;
        uint8_t* digest;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.path = a.next<const char*>();
        r.digest = a.next<uint8_t*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static int hash(const Args& a) {
        // A null path gives DFU_OK, and the digest is left untouched.
        if (!a.path) return DFU_OK;
        auto file = read_whole_file(a.path);
        // The file must reach past byte 2 to have a family tag.
        if (!file || file->size() <= kFamilyAt) return DFU_ERR_FILE;
        const uint8_t family = (*file)[kFamilyAt];
        if (family == '<') return kNoDigest;
        if (family != 'A' && family != '>') return DFU_ERR_FILE;
        if (file->size() < kDigestAt + kDigestSize) return DFU_ERR_FILE;
        // A null digest pointer is reported only for a valid file of a family that has a digest.
        if (!a.digest) return DFU_ERR_ARGUMENT;
        std::memcpy(a.digest, file->data() + kDigestAt, kDigestSize);
        return DFU_OK;
    }
    static void run(ExtensionCall& call, const Args& a) {
        // The result is stored in both call.result and the caller's int.
        call.result = hash(a);
        put_result(a.result, call.result);
    }
};

struct CalcCrc {
    struct Args {
        int* result;
        const uint8_t* data;
        int32_t length;
        uint32_t* crc;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.data = a.next<const uint8_t*>();
        r.length = a.next<int>();
        r.crc = a.next<uint32_t*>();
        return r;
    }
    static void preset(const Args& a) {
        put_result(a.result, kExtensionDefaultResult);
        // The preset leaves the initial CRC value in place in case run fails.
        if (a.crc) *a.crc = kDfuCrcInit;
    }
    static void run(ExtensionCall&, const Args& a) {
        // A zero or negative length needs no data and yields the initial value unchanged.
        if (!a.crc || (!a.data && a.length > 0)) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        *a.crc = a.length > 0 ? dfu_crc32(kDfuCrcInit, a.data, static_cast<size_t>(a.length)) : kDfuCrcInit;
        put_result(a.result, DFU_OK);
    }
};

// The code version in the second code header of a partitioned image.
struct GetFwCodeVersion {
    struct Args {
        int* result;
        const uint8_t* image;
        uint32_t length;
        uint32_t* version;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.image = a.next<const uint8_t*>();
        r.length = a.next<unsigned>();
        r.version = a.next<uint32_t*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }

    // at is compared with the size first, so size - at cannot wrap around; bytes 0x34, 0x12 give
    // 0x1234, and a 520-byte span at 519 gives nullopt.
    static std::optional<uint32_t> le16(std::span<const uint8_t> b, uint64_t at) {
        if (at > b.size() || 2 > b.size() - at) return std::nullopt;
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
    }
    static int version(const Args& a) {
        if (!a.image || !a.version) return DFU_ERR_ARGUMENT;
        const std::span<const uint8_t> image(a.image, a.length);
        // An image too short to hold a family tag is a file error.
        if (image.size() <= kFamilyAt) return DFU_ERR_FILE;
        const uint8_t family = image[kFamilyAt];
        uint32_t magic1, magic2;
        if (family == '<') {
            magic1 = 0x2995;
            magic2 = 0x2A95;
        } else if (family == 'D') {
            magic1 = 0x2C95;
            magic2 = 0x2D95;
        } else {
            *a.version = 0;
            return DFU_OK;
        }
        // Offsets 518 and 520 hold the start and length of the first code area, counted in
        // 4096-byte blocks.
        auto start = le16(image, 518);
        auto length = le16(image, 520);
        if (!start || !length) return DFU_ERR_FILE;
        // With start 2 and length 3, the headers lie at 8192 and 20480, and the version is read at
        // 20619.
        const uint64_t first = uint64_t{*start} * 4096;
        const uint64_t second = (uint64_t{*start} + *length) * 4096;
        auto m1 = le16(image, first);
        auto m2 = le16(image, second);
        if (!m1 || !m2) return DFU_ERR_FILE;
        // A header pair that does not match leaves version as the caller had it and still reports
        // DFU_OK.
        if (*m1 != magic1 || *m2 != magic2) return DFU_OK;  // the caller's value stays
        auto v = le16(image, second + 139);
        if (!v) return DFU_ERR_FILE;
        *a.version = *v;
        return DFU_OK;
    }
    // Only the caller's result is written; call.result is left as it was.
    static void run(ExtensionCall&, const Args& a) { put_result(a.result, version(a)); }
};

}  // namespace

// All these commands read only the caller's data, so they are registered with
// ExtensionNeeds::Data.
const ExtensionCommand kExtLoadBufferInfo =
    extension_command<LoadBufferInfo<DFU_FirmwareInfo, dfu_fill_firmware_info>>("load_buffer_info",
                                                                                ExtensionNeeds::Data);
const ExtensionCommand kExtLoadBufferInfo2 =
    extension_command<LoadBufferInfo<DFU_FirmwareInfo2, dfu_fill_firmware_info2>>("load_buffer_info2",
                                                                                  ExtensionNeeds::Data);
const ExtensionCommand kExtSfwSmtValidation =
    extension_command<SfwSmtValidation>("sfw_smt_validation", ExtensionNeeds::Data);
const ExtensionCommand kExtGetBinaryHash =
    extension_command<GetBinaryHash>("get_binary_hash", ExtensionNeeds::Data);
const ExtensionCommand kExtCalcCrc = extension_command<CalcCrc>("calc_crc", ExtensionNeeds::Data);
const ExtensionCommand kExtGetFwCodeVersion =
    extension_command<GetFwCodeVersion>("get_fw_code_version", ExtensionNeeds::Data);
