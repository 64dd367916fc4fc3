// CFU payload files: the whole-file check and the record reader of the
// update must agree, and never read outside the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cfu/cfu_payload.h"
#include "system/system.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelm::sys::set_debug_sink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream checked(bytes);
    const int check = CheckCfuPayload(checked, size);

    std::istringstream read(bytes);
    std::array<uint8_t, kCfuContentReportBytes> content{};
    uint32_t address = 0;
    size_t records = 0;
    PayloadRead r;
    while ((r = ReadPayloadRecord(read, content, address)) == PayloadRead::record) {
        if (content[2] < 1 || content[2] > kCfuRecordDataBytes) std::abort();
        ++records;
    }
    // A file the check accepts is read whole by the update.
    if (check == 0 && (r != PayloadRead::end || records * kCfuRecordBytes != size)) std::abort();
    return 0;
}
