// DFU_Internal_Erase: the chip family of the device, its erase image, and
// the download of that image.
#include <array>

#include "core/log.h"
#include "prepare/camera_library.h"
#include "prepare/download_operations.h"
#include "prepare/erase_image.h"

namespace {

constexpr uint8_t kNoFamily = 0;
constexpr uint8_t kRefusedFamily = 0x87;
constexpr uint8_t kChipIdSelector = 9;
constexpr uint32_t kChipIdReadLength = 10;  // asked for; the buffer holds the whole 12-byte id
constexpr size_t kChipIdFamilyByte = 3;
constexpr size_t kFlashFamilyByte = 2;

// Zero and kRefusedFamily both mean the step did not find a family.
bool usable(uint8_t family) { return family != kNoFamily && family != kRefusedFamily; }

// The entries of the camera access library; each call fails when the
// library was unloaded meanwhile (by another handle).
int get_register(uint16_t reg, uint8_t* value) {
    return dfu_camera_invoke(&DfuCameraFunctionTable::GetASICRegister, 0, reg, value);
}
int set_register(uint16_t reg, uint8_t value) {
    return dfu_camera_invoke(&DfuCameraFunctionTable::SetASICRegister, 0, reg, value);
}
// Forwards its arguments unchanged through dfu_camera_invoke; kCamErrNotOpen when that entry is
// not loaded.
template <class... Args>
int command(Args... args) {
    return dfu_camera_invoke(&DfuCameraFunctionTable::O__O, args...);
}

// Asks the camera access library for the chip family; kNoFamily when no
// step tells it or a needed call fails.
uint8_t family_from_camera(DFU_LogCallback log) {
    // The chip id byte 3 is used only when the call returns 0, the returned length exceeds 3 and
    // the byte is usable; otherwise the register steps below run.
    if (dfu_camera_has(&DfuCameraFunctionTable::GetFnXUCtrl)) {
        std::array<uint8_t, kCamChipIdSize> id{};
        uint32_t length = kChipIdReadLength;
        if (dfu_camera_invoke(&DfuCameraFunctionTable::GetFnXUCtrl, kChipIdSelector, id.data(), &length) ==
                0 &&
            length > kChipIdFamilyByte && usable(id[kChipIdFamilyByte]))
            return id[kChipIdFamilyByte];
    }
    // Every step below needs both register entries.
    if (!dfu_camera_has(&DfuCameraFunctionTable::GetASICRegister) ||
        !dfu_camera_has(&DfuCameraFunctionTable::SetASICRegister))
        return kNoFamily;
    uint8_t value = 0;
    if (get_register(0x20A4, &value) == 0 && (value == '>' || value == 'A')) return value;

    // Either write failing ends the search with kNoFamily.
    if (set_register(0xFFFE, 0x90) != 0 || set_register(0xFFFF, 0x01) != 0) return kNoFamily;
    uint8_t family = kNoFamily;
    if (get_register(0x0601, &value) != 0) return kNoFamily;
    // The flash byte is read only when register 0x0601 gives 0. The second command runs only if
    // the first fails, and family stays kNoFamily when both fail.
    if (value == 0 && dfu_camera_has(&DfuCameraFunctionTable::O__O)) {
        std::array<uint8_t, kCamSectorSize> flash{};
        if (command("read_64_bytes", 2, 0u, flash.data()) == 0 ||
            command("read_flash_data", 3, 0u, 0x400u, flash.data()) == 0)
            family = flash[kFlashFamilyByte];
    }
    // All three readings must succeed, or no family is reported.
    uint8_t reg_a = 0, reg_b = 0xFF, reg_c = 0;
    if (get_register(0x2051, &reg_a) != 0 || get_register(0x20A2, &reg_b) != 0 ||
        get_register(0x209F, &reg_c) != 0)
        return kNoFamily;
    DFU_LOG_AS(log, "DFU_Internal_Erase", " [util] regA: 0x%X, reg57A: 0x%X, reg57B: 0x%X, reg57C: 0x%X\r\n",
               value, reg_a, reg_b, reg_c);
    // For example, reg_a 5, reg_c 0x10 and reg_b 0x02 (bit 0 clear) give '9', overriding the flash
    // byte; with reg_b 0x03 the flash byte stands.
    if ((reg_a == 4 || reg_a == 5) && reg_c == 0x10 && !(reg_b & 1)) family = '9';
    // A flash byte of 0 or 0x87 ends as kNoFamily.
    return usable(family) ? family : kNoFamily;
}

}  // namespace

int DFU_Internal_Erase(DFU_Handle* handle, int megabits) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    DFU_Context* ctx = handle->context;
    DFU_LogCallback log = ctx->log_callback.load();
    DFU_LOG(log, " [util] Erase %d Mbit flash!!\r\n", megabits);
    // An empty result means megabits lies outside 1..2047.
    const std::optional<uint32_t> size = erase_size_bytes(megabits);
    if (!size) {
        DFU_LOG(log, " [util] Erase size of %d Mbit is out of range\r\n", megabits);
        return DFU_ERR_ARGUMENT;
    }

    // Declared before any load, so every return path below, success included, frees a library
    // loaded for the family query.
    CameraLibraryScope unload;
    const DfuInterface* dif = dfu_find_device_again(ctx);
    // Without a found device, the handle's own ids and release are used.
    const uint16_t vendor = dif ? dif->vendor : handle->vendor_id;
    const uint16_t product = dif ? dif->product : handle->product_id;
    const uint16_t bcd = dif ? dif->bcdDevice : handle->device_release;

    const EraseFamilyLookup lookup = erase_family_from_ids(vendor, product, bcd);
    uint8_t family = lookup.family;
    if (lookup.kind == EraseFamilyLookup::Kind::UnknownMaker) return DFU_ERR_PARAMETER_BLOCK;
    if (lookup.kind == EraseFamilyLookup::Kind::AskCamera) {
        // The camera is asked only when the ids cannot tell the family.
        if (!LoadCameraLibrary(vendor, product)) return DFU_ERR_PARAMETER_BLOCK;
        family = family_from_camera(log);
        if (family == kNoFamily) return DFU_ERR_PARAMETER_BLOCK;
    }

    DFU_LOG(log, " [util] Prepare erase buffer...\r\n");
    std::vector<uint8_t> image = build_erase_image(family, *size);
    if (image.empty()) {
        DFU_LOG(log, " [util] No erase image for chip family 0x%02X\r\n", family);
        return DFU_ERR_PARAMETER_BLOCK;
    }

    // Images without a suffix load with a warning (DFU_ERR_FILE_UNUSABLE); the
    // record holds the whole image either way.
    dfu_load_buffer(&ctx->file, image.data(), static_cast<uint32_t>(image.size()), DFU_SUFFIX_OPTIONAL, ctx,
                    false);
    // The loader's result is not used; only a record that holds every byte of the image lets the
    // download go on.
    if (ctx->file.image.size() != image.size()) return DFU_ERR_FILE;
    // The local copy is freed before the download; the record already holds its own bytes.
    image = {};
    // The file takes the ids used above, so the download's id check meets the device's own ids.
    ctx->file.idVendor = vendor;
    ctx->file.idProduct = product;

    const int r = DFU_Internal_Perform_Download(handle);
    // Cleared whatever the result, so the erase image does not stay loaded as the context's file.
    dfu_file_reset(&ctx->file);
    return r;
}
