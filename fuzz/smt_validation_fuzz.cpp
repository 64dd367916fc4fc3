// The .smt validation and the other firmware-image readers of the extension
// commands with arbitrary images. The input is a little-endian u32 firmware
// length, the firmware image, and the production image (the rest). Each
// image lies in a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "extension/extension.h"
#include "extension/smt_validation.h"
#include "file/firmware_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t firmware_length = 0;
    std::memcpy(&firmware_length, data, 4);
    data += 4;
    size -= 4;
    firmware_length = static_cast<uint32_t>(std::min<size_t>(firmware_length, size));
    const std::vector<uint8_t> firmware(data, data + firmware_length);
    const std::vector<uint8_t> production(data + firmware_length, data + size);

    sfw_smt_compare(firmware, [&] { return std::optional<std::vector<uint8_t>>(production); });

    dfu_firmware_identity(firmware.data(), firmware.size());
    DFU_Handle handle{};
    int result = 0;
    uint32_t version = 0;
    dfu_extension_call(&handle, "get_fw_code_version", &result, firmware.data(),
                       static_cast<unsigned>(firmware.size()), &version);
    return 0;
}
