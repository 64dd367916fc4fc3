// One USB string text written into the string area of a parameter image.
#include <libusb-1.0/libusb.h>

#include <cstring>
#include <string>

#include "core/context.h"
#include "core/log.h"
#include "param/param_sector.h"
#include "system/utf.h"
#include "usb/usb_descriptors.h"

namespace {

// An area that does not start with these four bytes is set up fresh before any string is written.
constexpr char kAreaMagic[4] = {'M', 'I', 'R', 'L'};
constexpr uint32_t kAreaVersionByte = 5;
constexpr uint8_t kAreaVersion = 4;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint32_t kTableEntrySize = 6;

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

static_assert(isp::kDeviceDescriptorSize == LIBUSB_DT_DEVICE_SIZE);

// The found device's descriptor as it travels on the wire.
bool read_device_descriptor(DFU_Context* ctx, uint8_t out[isp::kDeviceDescriptorSize]) {
    DfuInterface* dif = dfu_first_interface(ctx);
    return dif && dif->dev && read_device_descriptor_bytes(dif->dev.get(), out) == 0;
}

uint32_t slot_index_byte(int32_t kind) {
    switch (kind) {
        case isp::kKindProduct:
            return isp::kSlotIndexProduct;
        case isp::kKindSerial:
            return isp::kSlotIndexSerial;
        default:
            return isp::kSlotIndexManufacturer;  // manufacturer and the fourth text
    }
}

}  // namespace

int ISP_Modify_String(DFU_Handle* handle, uint8_t* image, uint32_t size, uint32_t offset, int32_t kind,
                      const char* text) {
    if (!image || !handle || !handle->context || !text) return DFU_ERR_ARGUMENT;
    DFU_Context* ctx = handle->context;
    if (kind < isp::kKindManufacturer || kind > isp::kKindFourth) return DFU_ERR_PARAMETER_BLOCK;
    // Summed in 64 bits, so an offset near the top cannot wrap past the check.
    if (uint64_t{offset} + isp::kAreaSize > size) return DFU_ERR_PARAMETER_BLOCK;

    std::u16string units = zelm::sys::utf8_to_utf16(text);
    // Longer texts are cut to isp::kMaxUnits UTF-16 units, and the cut is logged.
    if (units.size() > isp::kMaxUnits) {
        DFU_LOG(ctx->log_callback.load(), " string length %d ---> 30\r\n", static_cast<int>(units.size()));
        units.resize(isp::kMaxUnits);
        // A pair cut in half would leave a lone high surrogate.
        if (is_high_surrogate(units.back())) units.pop_back();
    }
    const uint32_t length = static_cast<uint32_t>(units.size());

    uint8_t* area = image + offset;
    // A fresh area needs a found device for its descriptor, and fails without one. The string
    // table is cleared, so earlier entries are dropped.
    if (std::memcmp(area, kAreaMagic, sizeof kAreaMagic) != 0) {
        uint8_t descriptor[isp::kDeviceDescriptorSize];
        if (!read_device_descriptor(ctx, descriptor)) return DFU_ERR_PARAMETER_BLOCK;
        std::memcpy(area, kAreaMagic, sizeof kAreaMagic);
        std::memcpy(area + isp::kDeviceDescriptor, descriptor, sizeof descriptor);
        area[kAreaVersionByte] = kAreaVersion;
        std::memset(area + isp::kStringTable, 0, isp::kStringTableSize);
    }

    // The slot number is read from the area. 0xFF, as in an erased area, falls back to the kind
    // itself, and the result must be 1 to kSlotCount.
    uint32_t index = area[slot_index_byte(kind)];
    if (index == 0xFF) index = static_cast<uint32_t>(kind);
    if (index < 1 || index > isp::kSlotCount) return DFU_ERR_PARAMETER_BLOCK;
    const uint32_t slot = index - 1;

    uint8_t* descriptor = area + isp::kSlots + isp::kSlotSize * slot;
    // A USB string descriptor: length byte, type 3, then UTF-16LE units. Five units give a length
    // of 12.
    descriptor[0] = static_cast<uint8_t>((length + 1) * 2);
    descriptor[1] = kStringDescriptorType;
    for (uint32_t i = 0; i < length; ++i) {
        descriptor[2 + 2 * i] = static_cast<uint8_t>(units[i]);
        descriptor[3 + 2 * i] = static_cast<uint8_t>(units[i] >> 8);
    }

    uint8_t* entry = area + isp::kStringTable + kTableEntrySize * slot;
    // The big-endian table entry holds the byte count and the slot's absolute image offset, ORed
    // with the address flag.
    put_be16(entry, static_cast<uint16_t>(2 * length + 2));
    put_be32(entry + 2, (offset + isp::kSlots + isp::kSlotSize * slot) | isp::kTableAddressFlag);
    return DFU_OK;
}
