// O__O: the named commands of the camera, with their arguments taken from the
// variable argument list as the count allows.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "camera/camera_api.h"
#include "camera/camera_exports.h"
#include "camera/camera_sessions.h"

namespace {

// The longest name looked up; strnlen stops one byte past it, so a longer or unterminated name is
// read no further than 65 bytes.
constexpr size_t kMaxCommandName = 64;

// The arguments of one call; reads no more than the caller counted.
class Arguments {
public:
    // Holds the va_list by reference, so every read advances the caller's list.
    Arguments(int count, va_list& list) : remaining_(count), list_(list) {}
    // Checks the count without using any argument; handlers test it first, so a short count
    // returns kCamErrInvalidArg before anything is read.
    bool has(int wanted) const { return remaining_ >= wanted; }
    // Once the count is used up, pointer and number return null or 0 without touching the list, so
    // va_arg never runs past the arguments the caller counted.
    void* pointer() { return take() ? va_arg(list_, void*) : nullptr; }
    uint32_t number() { return take() ? va_arg(list_, unsigned int) : 0; }

private:
    // Post-decrement: with remaining_ at 1 the test sees 1 and succeeds, leaving 0; the next call
    // sees 0 and fails.
    bool take() { return remaining_-- > 0; }
    int remaining_;
    va_list& list_;
};

int named_exchange(camproto::NamedCommand id, std::span<uint8_t> out, uint32_t arg1 = 0, uint32_t arg2 = 0,
                   std::string_view text = {}) {
    // Every named command goes out under the one opcode kOpNamed, with the command id in arg0 and
    // up to two numbers and a text payload after it.
    camproto::Command command;
    command.opcode = camproto::kOpNamed;
    command.arg0 = id;
    command.arg1 = arg1;
    command.arg2 = arg2;
    command.payload.assign(text.begin(), text.end());
    // out gives the size of the answer data wanted; an empty span asks for the status only.
    return qcam::CameraSessions::instance().exchange(command, out);
}

// Commands with one output of a fixed size.
int read_fixed(camproto::NamedCommand id, Arguments& args, size_t size) {
    if (!args.has(1)) return kCamErrInvalidArg;
    auto* out = static_cast<uint8_t*>(args.pointer());
    if (out == nullptr) return kCamErrInvalidArg;
    // The caller's buffer is used as given, so it must hold at least size bytes.
    return named_exchange(id, std::span<uint8_t>(out, size));
}

int read_u16(camproto::NamedCommand id, Arguments& args) {
    if (!args.has(1)) return kCamErrInvalidArg;
    auto* out = static_cast<uint16_t*>(args.pointer());
    if (out == nullptr) return kCamErrInvalidArg;
    // A local 2-byte buffer is filled first, and *out is written only when the camera returns
    // kCamOk.
    std::array<uint8_t, 2> data{};
    const int r = named_exchange(id, data);
    if (r == kCamOk) *out = *camproto::read_u16(data, 0);
    return r;
}

int read_u32(camproto::NamedCommand id, Arguments& args) {
    if (!args.has(1)) return kCamErrInvalidArg;
    auto* out = static_cast<uint32_t*>(args.pointer());
    if (out == nullptr) return kCamErrInvalidArg;
    std::array<uint8_t, 4> data{};
    const int r = named_exchange(id, data);
    if (r == kCamOk) *out = *camproto::read_u32(data, 0);
    return r;
}

int clear_custom_sector(Arguments& args) {
    if (!args.has(1)) return kCamErrInvalidArg;
    // One number argument, sent as arg1.
    return named_exchange(camproto::kNamedClearCustomSector, {}, args.number());
}

int clear_app_ctrl_table(Arguments& args) {
    if (!args.has(1)) return kCamErrInvalidArg;
    const auto* name = static_cast<const char*>(args.pointer());
    if (name == nullptr) return kCamErrInvalidArg;
    // Reads at most one byte past the limit, so an unterminated name stops there and the length
    // test below rejects it.
    const size_t length = strnlen(name, camproto::kMaxPayload + 1);
    // An empty name, or one longer than kMaxPayload, is rejected without contacting the camera.
    if (length == 0 || length > camproto::kMaxPayload) return kCamErrInvalidArg;
    return named_exchange(camproto::kNamedClearAppCtrlTable, {}, 0, 0, std::string_view(name, length));
}

int read_64_bytes(Arguments& args) {
    if (!args.has(2)) return kCamErrInvalidArg;
    // The arguments come in order: the address first, then the output buffer.
    const uint32_t address = args.number();
    auto* out = static_cast<uint8_t*>(args.pointer());
    if (out == nullptr) return kCamErrInvalidArg;
    return named_exchange(camproto::kNamedRead64Bytes, std::span<uint8_t>(out, kCamRead64Size), address);
}

// Reads in blocks the camera can answer; the blocks before a failing one stay in the buffer.
int read_flash_data(Arguments& args) {
    if (!args.has(3)) return kCamErrInvalidArg;
    const uint32_t address = args.number();
    const uint32_t length = args.number();
    auto* out = static_cast<uint8_t*>(args.pointer());
    if (out == nullptr || length == 0) return kCamErrInvalidArg;
    for (uint32_t done = 0; done < length;) {
        // Stops when address plus offset would pass 0xFFFFFFFF; the blocks already read stay in
        // out.
        if (address + done < address) return kCamErrInvalidArg;  // wraps past 4 GB
        // Each block is at most kMaxData bytes: if kMaxData were 512, a length of 1300 would be
        // read as 512, 512 and 276 bytes at address, address+512 and address+1024.
        const auto block = static_cast<uint32_t>(std::min<size_t>(length - done, camproto::kMaxData));
        const int r = named_exchange(camproto::kNamedReadFlashData, std::span<uint8_t>(out + done, block),
                                     address + done, block);
        if (r != kCamOk) return r;
        done += block;
    }
    return kCamOk;
}

// Each id goes to a handler that matches its argument shape; an id with no case here ends with
// kCamErrUnsupported.
int run_named(camproto::NamedCommand id, Arguments& args) {
    switch (id) {
        case camproto::kNamedGetIcType:
        case camproto::kNamedCheckFlashStatus:
            return read_fixed(id, args, 1);
        case camproto::kNamedGetDeviceHash:
            return read_fixed(id, args, kCamDeviceHashSize);
        case camproto::kNamedGetFeatures:
            return read_fixed(id, args, kCamFeaturesSize);
        case camproto::kNamedCodeVersion:
            return read_u16(id, args);
        case camproto::kNamedGetCodeOffset:
            return read_u32(id, args);
        case camproto::kNamedClearCustomSector:
            return clear_custom_sector(args);
        case camproto::kNamedClearAppCtrlTable:
            return clear_app_ctrl_table(args);
        case camproto::kNamedRead64Bytes:
            return read_64_bytes(args);
        case camproto::kNamedReadFlashData:
            return read_flash_data(args);
        case camproto::kNamedRescueFlash:
        case camproto::kNamedDumpNormal:
        case camproto::kNamedDumpAll:
            // These take no arguments and no answer data; only the status comes back.
            return named_exchange(id, {});
    }
    return kCamErrUnsupported;
}

}  // namespace

QCAM_EXPORT int O__O(const char* command, int count, ...) {
    if (command == nullptr) return kCamErrInvalidArg;
    const auto id =
        camproto::named_command_id(std::string_view(command, strnlen(command, kMaxCommandName + 1)));
    if (!id) return kCamErrUnsupported;
    va_list list;
    // va_start needs the last named parameter, count; va_end runs after run_named on every path.
    va_start(list, count);
    Arguments args(count, list);
    const int r = run_named(*id, args);
    va_end(list);
    return r;
}
