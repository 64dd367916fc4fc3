// CFU payload files: the whole-file check and the record reader of the
// update must agree, and never read outside the input. The reader's message
// at the end of the stream goes to a counting console sink, not to standard
// output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cfu/cfu_payload.h"
#include "system/system.h"

namespace {
int g_end_messages = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelm::sys::set_debug_sink([](std::string_view) {});
    zelm::sys::set_console_sink([](std::string_view text) {
        if (text != "Stream reached the end of file\n") std::abort();
        ++g_end_messages;
    });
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
    g_end_messages = 0;
    while ((r = ReadPayloadRecord(read, content, address)) == PayloadRead::record) {
        if (content[2] < 1 || content[2] > kCfuRecordDataBytes) std::abort();
        ++records;
    }
    // The end message comes once, and only at the end.
    if (g_end_messages != (r == PayloadRead::end ? 1 : 0)) std::abort();
    // Each record's address went to bytes 5 to 8 of the report.
    if (records > 0 &&
        (content[5] | content[6] << 8 | content[7] << 16 | uint32_t(content[8]) << 24) != address)
        std::abort();
    // A file the check accepts is read whole by the update.
    if (check == 0 && (r != PayloadRead::end || records * kCfuRecordBytes != size)) std::abort();
    return 0;
}
