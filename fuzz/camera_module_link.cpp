// The module stand-in of camera_module.h.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "camera/camera_api.h"
#include "camera/camera_exports.h"
#include "camera_module.h"
#include "dynlib/dynlib.h"

namespace cammod {

// A function-local static, so one Record lives for the whole program. Calls and opens pile up
// across lookups and calls until the target clears it.
Record& record() {
    static Record r;
    return r;
}

}  // namespace cammod

namespace {

// One output of `size` bytes after the call.
template <class... Args>
int forward(cammod::NamedCall& call, uint8_t* out, size_t size, Args... args) {
    // The library's O__O gets the same name, count and arguments. Afterwards `size` bytes are
    // copied from `out`, so the record holds what the call wrote; `out` must span at least `size`
    // bytes.
    call.result = O__O(call.name.c_str(), call.count, args...);
    call.out.assign(out, out + size);
    return call.result;
}

// O__O for the commands the tool and the update library use, recorded.
int recorded_O__O(const char* command, int count, ...) {
    // A null command is recorded under an empty name, so the name comparisons below never touch a
    // null pointer.
    cammod::NamedCall call{command ? command : "", count, 0, 0, 0, {}};
    va_list args;
    va_start(args, count);
    const std::string& n = call.name;
    int r;
    // These calls pass straight through without reading any variadic argument, and no output is
    // recorded for them.
    if (count == 0 || !command) {
        r = call.result = O__O(command, count);
    } else if (n == "read_64_bytes" && count >= 2) {
        // Arguments are taken in the order the caller passed them; read_64_bytes with a count
        // below 2, like read_flash_data below 3, falls through to the abort.
        call.address = va_arg(args, uint32_t);
        auto* out = va_arg(args, uint8_t*);
        r = forward(call, out, kCamRead64Size, call.address, out);
    } else if (n == "read_flash_data" && count >= 3) {
        call.address = va_arg(args, uint32_t);
        call.length = va_arg(args, uint32_t);
        auto* out = va_arg(args, uint8_t*);
        // The caller's length decides how much is recorded: a length of 256 copies 256 bytes from
        // `out`.
        r = forward(call, out, call.length, call.address, call.length, out);
    } else if (n == "GetDeviceCodeOffset") {
        auto* out = va_arg(args, uint32_t*);
        r = forward(call, reinterpret_cast<uint8_t*>(out), sizeof *out, out);
    } else if (n == "get_ic_type" || n == "check_fm25w04_status") {
        auto* out = va_arg(args, uint8_t*);
        r = forward(call, out, 1, out);
    } else if (n == "dfu_get_code_version_for_vantel") {
        auto* out = va_arg(args, uint16_t*);
        r = forward(call, reinterpret_cast<uint8_t*>(out), sizeof *out, out);
    } else if (n == "get_device_hash") {
        auto* out = va_arg(args, uint8_t*);
        r = forward(call, out, kCamDeviceHashSize, out);
    } else {
        std::abort();  // a command the stand-in does not know how to pass on
    }
    va_end(args);
    // The call is appended only after the forwarded call has returned.
    cammod::record().calls.push_back(std::move(call));
    return r;
}

// The entries the scan reads with, recorded under their own names.
int keep(cammod::NamedCall call, int result, const void* out, size_t size) {
    // Output bytes are copied only when `out` is non-null; entries with nothing to return pass
    // nullptr and size 0.
    call.result = result;
    if (out) call.out.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + size);
    cammod::record().calls.push_back(std::move(call));
    return result;
}

int recorded_GetASICRegister(int dev, uint16_t reg, uint8_t* value) {
    // The library call runs first, as an argument, so keep sees its result; the register number
    // goes into address and one byte of value is kept.
    return keep({"GetASICRegister", 0, 0, reg, 0, {}}, GetASICRegister(dev, reg, value), value, 1);
}
int recorded_SetASICRegister(int dev, uint16_t reg, uint8_t value) {
    // The written value is stored in the length field, and no output is kept.
    return keep({"SetASICRegister", 0, 0, reg, value, {}}, SetASICRegister(dev, reg, value), nullptr, 0);
}
int recorded_GetSubVersion(uint8_t* out3) {
    return keep({"GetSubVersion", 0, 0, 0, 0, {}}, GetSubVersion(out3), out3, kCamSubVersionSize);
}
int recorded_Get_FlashType(uint32_t* type) {
    return keep({"Get_FlashType", 0, 0, 0, 0, {}}, Get_FlashType(type), type, sizeof *type);
}
int recorded_Get_FlashTypeName(uint32_t type, char* name) {
    return keep({"Get_FlashTypeName", 0, 0, type, 0, {}}, Get_FlashTypeName(type, name), name,
                kCamFlashNameSize);
}
int recorded_Get_FlashSize(uint32_t type, uint32_t* bytes) {
    return keep({"Get_FlashSize", 0, 0, type, 0, {}}, Get_FlashSize(type, bytes), bytes, sizeof *bytes);
}
int recorded_CheckWriteProtected() {
    return keep({"CheckWriteProtected", 0, 0, 0, 0, {}}, CheckWriteProtected(), nullptr, 0);
}
int recorded_GetFnXUCtrl(uint8_t selector, uint8_t* data, uint32_t* length) {
    // The capacity is read before the call, which may change `*length`. Out keeps the whole buffer
    // while length keeps the reported size: capacity 64 with 10 reported keeps 64 bytes and length
    // 10.
    const uint32_t capacity = length ? *length : 0;
    const int r = GetFnXUCtrl(selector, data, length);
    return keep({"GetFnXUCtrl", 0, 0, selector, length ? *length : 0, {}}, r, data, capacity);
}

// Recorded names are matched first, so they resolve to the wrappers. Any other name in the entry
// list resolves to the library's own function; an unknown name gives nullptr.
void* find_entry(const char* name) {
#define CAMMOD_ENTRY(entry_name, type) \
    if (std::strcmp(name, #entry_name) == 0) return reinterpret_cast<void*>(&entry_name);
#define CAMMOD_RECORDED(entry_name) \
    if (std::strcmp(name, #entry_name) == 0) return reinterpret_cast<void*>(&recorded_##entry_name);
    CAMMOD_RECORDED(O__O)
    CAMMOD_RECORDED(GetASICRegister)
    CAMMOD_RECORDED(SetASICRegister)
    CAMMOD_RECORDED(GetSubVersion)
    CAMMOD_RECORDED(Get_FlashType)
    CAMMOD_RECORDED(Get_FlashTypeName)
    CAMMOD_RECORDED(Get_FlashSize)
    CAMMOD_RECORDED(GetFnXUCtrl)
    CAMMOD_RECORDED(CheckWriteProtected)
#undef CAMMOD_RECORDED
    QUORVANE_CAMERA_ENTRIES(CAMMOD_ENTRY)
#undef CAMMOD_ENTRY
    return nullptr;
}

// Only its address is used, as a non-null handle.
char g_module;

}  // namespace

namespace zelm::dynlib {

Module Module::open(const std::string& path) {
    Module m;
    // An empty path fails with an error and no handle; every other path succeeds and counts one
    // open.
    if (path.empty()) {
        m.error_ = "empty library path";
        return m;
    }
    m.handle_ = &g_module;
    ++cammod::record().opens;
    return m;
}

void* Module::symbol(const char* name) const {
    // A closed or failed module, or a null name, gives nullptr before any lookup.
    if (!handle_ || !name) return nullptr;
    return find_entry(name);
}

// Closing only clears the handle; the opens count stays.
void Module::close() { handle_ = nullptr; }

}  // namespace zelm::dynlib
