/*
 * Each function runs one lambda through ToolCameraBridge().Call against the camera function table.
 * The lambda first checks the table entry it needs for null, so a library without that entry gives
 * the same result as a failed call: false, nullopt or 0. No state is kept between calls, and every
 * register access passes 0 as its first argument.
 */
#include "flows/download/camera_reads.h"

#include <algorithm>
#include <array>

#include "bridge/camera_bridge.h"

namespace tarnwick {

bool CameraHasRegisterRead() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) { return t.GetASICRegister != nullptr; });
}

bool CameraHasRegisterReadWrite() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        return t.GetASICRegister != nullptr && t.SetASICRegister != nullptr;
    });
}

std::optional<uint8_t> ReadCameraRegister(uint16_t reg) {
    return ToolCameraBridge().Call([reg](const CameraFunctionTable& t) -> std::optional<uint8_t> {
        // Any result other than 0 turns into nullopt, so the initial 0xFF is never returned.
        uint8_t value = 0xFF;
        if (t.GetASICRegister == nullptr || t.GetASICRegister(0, reg, &value) != 0) return std::nullopt;
        return value;
    });
}

bool WriteCameraRegister(uint16_t reg, uint8_t value) {
    return ToolCameraBridge().Call([reg, value](const CameraFunctionTable& t) {
        return t.SetASICRegister != nullptr && t.SetASICRegister(0, reg, value) == 0;
    });
}

uint32_t ReadDeviceSubVersionWord() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) -> uint32_t {
        std::array<uint8_t, kCamSubVersionSize> bytes{};
        if (t.GetSubVersion == nullptr || t.GetSubVersion(bytes.data()) != 0) return 0;
        // Only the first two bytes count, the first one high: bytes 0x12, 0x34 give 0x1234.
        return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    });
}

FlashReading ReadCameraFlash() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        FlashReading f;
        f.loaded = t.Get_FlashType != nullptr && t.Get_FlashSize != nullptr;
        if (!f.loaded) return f;
        f.type_read = t.Get_FlashType(&f.type) == 0;
        // The size is asked for only after the type was read, and the reported type is passed in,
        // so size_read stays false whenever type_read does.
        if (f.type_read) f.size_read = t.Get_FlashSize(f.type, &f.size) == 0;
        return f;
    });
}

bool UnlockFlashThroughXu() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        if (t.GetFnXUCtrl == nullptr || t.SetFnXUCtrl == nullptr) return false;
        std::array<uint8_t, 4> buffer{};
        uint32_t length = buffer.size();  // the capacity; the count read on return
        if (t.GetFnXUCtrl(0x0C, buffer.data(), &length) != 0) return false;
        buffer[0] = 0x0F;
        // No more than the 4-byte buffer is sent, even when the read reports a larger count.
        // SetFnXUCtrl's result is ignored, so true only means the read succeeded and the write was
        // issued.
        t.SetFnXUCtrl(0x0D, buffer.data(), std::min<uint32_t>(length, buffer.size()));
        return true;
    });
}

}  // namespace tarnwick
