// The exported entries of QuorvaneCamera.dll (except the named commands).
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "camera/camera_api.h"
#include "camera/camera_exports.h"
#include "camera/camera_sessions.h"

using qcam::CameraSessions;

namespace {

// Exported C entries that turn each call into a camproto command from make_command, run it through
// the CameraSessions singleton with exchange, and unpack the answer bytes into the caller's
// buffers. Entries that take an output pointer reject null with kCamErrInvalidArg before any
// request, and write their output only when the exchange returns kCamOk; otherwise the exchange's
// code is passed back unchanged. GetFnXUCtrl and SetFnXUCtrl skip the command exchange and go
// straight to the session's raw control calls. The static_asserts at the end check every entry's
// signature against the type its users resolve it as.
camproto::Command make_command(uint8_t opcode, uint32_t arg0 = 0, uint32_t arg1 = 0, uint32_t arg2 = 0) {
    camproto::Command command;
    command.opcode = opcode;
    command.arg0 = arg0;
    command.arg1 = arg1;
    command.arg2 = arg2;
    return command;
}

// The data span gives both the length of answer data the command must return and where those bytes
// land; an empty span means the command returns no data.
int exchange(const camproto::Command& command, std::span<uint8_t> data = {},
             unsigned timeout_ms = qcam::kRequestTimeoutMs) {
    return CameraSessions::instance().exchange(command, data, timeout_ms);
}

// A command answering one u32.
int exchange_u32(const camproto::Command& command, uint32_t* out) {
    std::array<uint8_t, 4> data{};
    const int r = exchange(command, data);
    // The answer buffer is exactly four bytes, so read_u32 always has a value here and the
    // dereference cannot fail.
    if (r == kCamOk) *out = *camproto::read_u32(data, 0);
    return r;
}

}  // namespace

QCAM_EXPORT int QuorvaneCam_Init_ID(uint16_t vid, uint16_t pid) {
    return CameraSessions::instance().init(vid, pid);
}

QCAM_EXPORT int QuorvaneCam_UnInit(int /*dev*/) { return CameraSessions::instance().uninit(); }

QCAM_EXPORT int GetASICRegister(int /*dev*/, uint16_t reg, uint8_t* value) {
    if (value == nullptr) return kCamErrInvalidArg;
    std::array<uint8_t, 1> data{};
    const int r = exchange(make_command(camproto::kOpRegRead, reg), data);
    if (r == kCamOk) *value = data[0];
    return r;
}

QCAM_EXPORT int SetASICRegister(int /*dev*/, uint16_t reg, uint8_t value) {
    // The register goes in arg0 and the new byte value in arg1, widened to u32.
    return exchange(make_command(camproto::kOpRegWrite, reg, value));
}

QCAM_EXPORT int GetASICRegister_Leng4(uint32_t address, uint8_t* out4) {
    if (out4 == nullptr) return kCamErrInvalidArg;
    // The answer is read straight into the caller's four bytes; arg1 asks for 4 and must match the
    // span length.
    return exchange(make_command(camproto::kOpMemRead, address, 4), std::span<uint8_t>(out4, 4));
}

QCAM_EXPORT int GetSensorRegister(int /*dev*/, uint16_t reg, int32_t* value) {
    if (value == nullptr) return kCamErrInvalidArg;
    std::array<uint8_t, 2> data{};
    const int r = exchange(make_command(camproto::kOpSensorRead, reg), data);
    // The u16 is zero-extended, so *value is always in 0 to 65535 and never negative.
    if (r == kCamOk) *value = *camproto::read_u16(data, 0);
    return r;
}

QCAM_EXPORT int GetSubVersion(uint8_t* out3) {
    if (out3 == nullptr) return kCamErrInvalidArg;
    return exchange(make_command(camproto::kOpSubVersion), std::span<uint8_t>(out3, kCamSubVersionSize));
}

QCAM_EXPORT int Get_information_OS(uint8_t* out1568) {
    if (out1568 == nullptr) return kCamErrInvalidArg;
    return exchange(make_command(camproto::kOpOsInfo), std::span<uint8_t>(out1568, kCamOsInfoSize));
}

QCAM_EXPORT int Get_FlashType(uint32_t* type) {
    if (type == nullptr) return kCamErrInvalidArg;
    return exchange_u32(make_command(camproto::kOpFlashType), type);
}

QCAM_EXPORT int Get_FlashTypeName(uint32_t type, char* name200) {
    if (name200 == nullptr) return kCamErrInvalidArg;
    std::array<uint8_t, camproto::kFlashNameSize> data{};
    const int r = exchange(make_command(camproto::kOpFlashName, type), data);
    if (r != kCamOk) return r;
    // The camera pads with NULs; the copy is terminated whatever it sent.
    const auto end = std::find(data.begin(), data.end() - 1, 0);
    // find stops one short of the end, so at most 199 bytes are copied and index 199 is left for
    // the terminator; an answer with no NUL gives length 199.
    const auto length = static_cast<size_t>(end - data.begin());
    std::memcpy(name200, data.data(), length);
    name200[length] = '\0';
    return kCamOk;
}

QCAM_EXPORT int Get_FlashSize(uint32_t type, uint32_t* bytes) {
    if (bytes == nullptr) return kCamErrInvalidArg;
    return exchange_u32(make_command(camproto::kOpFlashSize, type), bytes);
}

QCAM_EXPORT int GetFnXUCtrl(uint8_t selector, uint8_t* data, uint32_t* length) {
    // *length is in/out: on entry the caller's buffer size, and on success the number of bytes the
    // camera actually returned.
    if (data == nullptr || length == nullptr || *length == 0) return kCamErrInvalidArg;
    uint32_t got = 0;
    const int r = CameraSessions::instance().get_control(
        selector, std::span<uint8_t>(data, std::min<size_t>(*length, camproto::kMaxControlLength)), &got);
    if (r == kCamOk) *length = got;
    return r;
}

QCAM_EXPORT int SetFnXUCtrl(uint8_t selector, uint8_t* data, uint32_t length) {
    // Unlike the get side, a write that is too long is refused, because cutting it would silently
    // drop bytes.
    if (data == nullptr || length == 0 || length > camproto::kMaxControlLength) return kCamErrInvalidArg;
    return CameraSessions::instance().set_control(selector, std::span<const uint8_t>(data, length));
}

QCAM_EXPORT int CheckWriteProtected(void) {
    std::array<uint8_t, 1> data{};
    const int r = exchange(make_command(camproto::kOpWriteProtected), data);
    if (r != kCamOk) return r;  // not known: counts as protected
    // Returns 1 or 0 instead of the raw byte.
    return data[0] != 0 ? 1 : 0;
}

QCAM_EXPORT int Upload_FW(uint8_t* buffer, uint32_t type, uint32_t bytes, QuorvaneCamProgressFn progress) {
    // A null buffer is allowed only for zero bytes; the loop then never runs and the call
    // succeeds.
    if (buffer == nullptr && bytes != 0) return kCamErrInvalidArg;
    uint32_t done = 0;
    while (done < bytes) {
        // Each block is at most kMaxData bytes; for example, 10000 bytes are read as 4088, 4088
        // and 1824, with progress reported at 4088, 8176 and 10000.
        const auto block = static_cast<uint32_t>(std::min<size_t>(bytes - done, camproto::kMaxData));
        // done is also the flash address, so the read always starts at address 0 of the given
        // flash type and uses the longer flash timeout.
        const int r = exchange(make_command(camproto::kOpFlashRead, done, block, type),
                               std::span<uint8_t>(buffer + done, block), qcam::kFlashTimeoutMs);
        // On failure the blocks already read stay in the buffer, and progress has been reported
        // only for those blocks.
        if (r != kCamOk) return r;
        done += block;
        if (progress != nullptr) progress(done);
    }
    return kCamOk;
}

QCAM_EXPORT int Erase_Sector(uint32_t sector, uint32_t type) {
    // No answer data is expected; the flash timeout allows for the time a sector erase takes.
    return exchange(make_command(camproto::kOpSectorErase, sector, type), {}, qcam::kFlashTimeoutMs);
}

QCAM_EXPORT int Reset(void) { return CameraSessions::instance().send_reset(); }

QCAM_EXPORT int SetProductString(const char* text, uint32_t length, int /*dev*/) {
    if (text == nullptr) return kCamErrInvalidArg;
    // strnlen stops scanning at length, so unterminated text is accepted; the terminating NUL is
    // never sent.
    const size_t size = strnlen(text, length);
    if (size == 0 || size > camproto::kMaxProductString) return kCamErrInvalidArg;
    auto command = make_command(camproto::kOpProductString);
    command.payload.assign(text, text + size);
    return exchange(command);
}

// Each entry has the type its users resolve it as.
#define QCAM_CHECK_ENTRY_TYPE(name, type) \
    static_assert(std::is_same_v<decltype(&name), type>, #name " does not match its entry type");
// Expands to one compile-time check per entry listed in QUORVANE_CAMERA_ENTRIES, so a signature
// change fails the build instead of breaking callers that resolve the entry by name.
QUORVANE_CAMERA_ENTRIES(QCAM_CHECK_ENTRY_TYPE)
#undef QCAM_CHECK_ENTRY_TYPE
