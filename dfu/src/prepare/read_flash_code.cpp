// DFU_Internal_ReadFlashCode: whether the download checks the file's ids,
// from the code flags in the camera's flash.
#include <array>

#include "prepare/camera_library.h"
#include "prepare/download_operations.h"

namespace {

constexpr uint32_t kFlashReadLength = 0x400;
constexpr uint32_t kSector = 4096;
// The first 64 bytes of flash: byte 10 the family, byte 6 the check flag
// (1: no check, 2: check) of the 'A' and '>' families.
constexpr size_t kFamilyByte = 10;
constexpr size_t kCheckByte = 6;
// The code header: byte 13 is 1 when files are checked.
constexpr size_t kCodeCheckByte = 13;

}  // namespace

bool DFU_Internal_ReadFlashCode(DFU_Handle* handle) {
    if (!handle) return true;
    CameraLibraryScope unload;
    if (!LoadCameraLibrary(handle->vendor_id, handle->product_id)) return true;
    // Each call fails (and the answer is "check") when another handle
    // unloaded the library meanwhile.
    const auto command = [](auto... args) {
        return dfu_camera_invoke(&DfuCameraFunctionTable::O__O, args...);
    };
    if (!dfu_camera_has(&DfuCameraFunctionTable::O__O)) return true;

    std::array<uint8_t, kSector> buffer{};
    if (command("read_64_bytes", 2, 0u, buffer.data()) != 0 &&
        command("read_flash_data", 3, 0u, kFlashReadLength, buffer.data()) != 0)
        return true;
    if (buffer[kFamilyByte] == '>' || buffer[kFamilyByte] == 'A') {
        if (buffer[kCheckByte] == 1) return false;
        if (buffer[kCheckByte] == 2) return true;
    }

    buffer.fill(0);
    uint32_t offset = 0;
    if (command("GetDeviceCodeOffset", 1, &offset) != 0) return true;
    if (command("read_flash_data", 3, offset & ~(kSector - 1), kFlashReadLength, buffer.data()) != 0)
        return true;
    return buffer[kCodeCheckByte] == 1;
}
