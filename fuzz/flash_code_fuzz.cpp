// DFU_Internal_ReadFlashCode (whether a download checks the file's ids, from
// the code flags in the camera's flash) with a camera whose answers come from
// the fuzz input: the camera library is loaded from camera_module_link.cpp
// and talks to camera_script_link.cpp.
//
// Input: the camera's answers, as camera_script_link.cpp takes them.
//
// Checks: the commands go in the documented order (the first 64 bytes of
// flash, by "read_flash_data" of 0x400 bytes at 0 when "read_64_bytes"
// fails; then, unless bytes 10 and 6 decide, the code offset and 0x400
// bytes at its sector) and stop at the first failure of the second step;
// the answer is the one a plain reading of what the commands wrote gives;
// the library is loaded once and unloaded at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camera_module.h"
#include "camera_script.h"
#include "fuzz_folder.h"
#include "prepare/camera_library.h"
#include "prepare/download_operations.h"
#include "system/system.h"

namespace {

using cammod::NamedCall;

bool is(const NamedCall& c, const char* name, int count) { return c.name == name && c.count == count; }

// The answer by the commands' record; aborts on a call out of order.
bool expected(const std::vector<NamedCall>& calls) {
    size_t at = 0;
    const auto next = [&]() -> const NamedCall& {
        if (at >= calls.size()) std::abort();
        return calls[at++];
    };
    std::array<uint8_t, 64> head{};
    const NamedCall& first = next();
    if (!is(first, "read_64_bytes", 2) || first.address != 0) std::abort();
    if (first.result == 0) {
        std::copy_n(first.out.begin(), head.size(), head.begin());
    } else {
        const NamedCall& flash = next();
        if (!is(flash, "read_flash_data", 3) || flash.address != 0 || flash.length != 0x400) std::abort();
        if (flash.result != 0) return at == calls.size() ? true : (std::abort(), true);
        std::copy_n(flash.out.begin(), head.size(), head.begin());
    }
    bool decided = false, answer = true;
    if (head[10] == '>' || head[10] == 'A') {
        if (head[6] == 1) decided = true, answer = false;
        if (head[6] == 2) decided = true, answer = true;
    }
    if (!decided) {
        const NamedCall& offset = next();
        if (!is(offset, "GetDeviceCodeOffset", 1)) std::abort();
        if (offset.result == 0) {
            uint32_t value = 0;
            std::memcpy(&value, offset.out.data(), sizeof value);
            const NamedCall& code = next();
            if (!is(code, "read_flash_data", 3) || code.address != (value & ~4095u) || code.length != 0x400)
                std::abort();
            answer = code.result != 0 || code.out.at(13) == 1;
        }
    }
    if (at != calls.size()) std::abort();
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzfolder::Folder("flash_code");
    zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    camfuzz::Script& s = camfuzz::script();
    s = camfuzz::Script{};
    s.input = &in;
    cammod::record() = cammod::Record{};

    DFU_Handle handle{};
    handle.vendor_id = 0x1234;
    handle.product_id = 0x5678;
    const bool check = DFU_Internal_ReadFlashCode(&handle);
    const cammod::Record& r = cammod::record();
    if (r.opens != 1 || dfu_camera_has(&DfuCameraFunctionTable::O__O)) std::abort();
    if (check != expected(r.calls)) std::abort();
    s.input = nullptr;
    return 0;
}
