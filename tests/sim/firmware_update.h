// What a finished download does to the simulated camera, and its way back
// to run-time mode.
//
// When a plain DFU download completes its manifestation (the GETSTATUS that
// leaves dfuMANIFEST without a failure), the received image is looked at:
//   - an erase image of the update library's layouts (dfu/src/prepare/erase_image.h)
//     with valid markers and checksums erases the flash: families 'A' and
//     '>' over the image's length, family '9' the whole flash, the
//     partitioned families ('<', 'D' to 'K') the length their header
//     names, all from the download's flash base;
//   - any image that begins with the tag "SIMF" names the release of the
//     new firmware (little-endian u16 at bytes 4 and 5): it becomes the
//     run-time bcdDevice, shown from the next enumeration in run-time mode.
// A partitioned erase image is taken while it arrives, the way the boot code
// takes it: its 4 KiB header sector is read and never stored, the pages it
// names are erased from the flash base once it is complete (errADDRESS and
// nothing erased when they do not all lie in the flash), and the erased
// area behind it is not stored (a byte beyond the named pages: errADDRESS).
// So an erase of the whole flash fits it.
//
// After an UPLOAD in DFU mode the camera takes DFU_DETACH (dfuIDLE or
// dfuUPLOAD-IDLE) and the USB reset that follows returns it to run-time
// mode, as after a manifestation.
//
// With CameraConfig::detach_in_dfu_returns_to_runtime the camera also
// leaves DFU mode on DFU_DETACH (dfuIDLE or after manifestation): it
// re-enumerates in run-time mode, taking the release of a tagged image
// downloaded before (DfuSe downloads have no manifestation). Otherwise
// DFU_DETACH in DFU mode stays refused (stall, dfuERROR), and the USB reset
// after manifestation brings the camera back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/request_table.h"

namespace sim {

struct CameraState;

inline constexpr std::array<uint8_t, 4> kSimFirmwareTag = {'S', 'I', 'M', 'F'};

// The release a firmware image names, if it carries the tag.
std::optional<uint16_t> firmware_release(std::span<const uint8_t> image);

// The flash range [offset, offset + length) that an erase image clears, or
// nullopt when image is no valid erase image. flash_size bounds family '9'.
struct EraseRange {
    uint32_t offset = 0;
    uint32_t length = 0;
};
std::optional<EraseRange> erase_image_range(std::span<const uint8_t> image, uint32_t flash_size);

// Decorates the DFU-mode DNLOAD and GETSTATUS handlers and adds DFU_DETACH
// in DFU mode. Call after install_dfu_requests.
void install_firmware_update_requests(CameraTables& t);

}  // namespace sim
