// The download flow's calls into the tool's camera library (through the
// bridge's table). Each call tests its entry first: a missing entry reads
// as "not loaded" and the step that needs it is skipped.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// True when every entry the check needs is loaded.
bool CameraHasRegisterRead();       // GetASICRegister
bool CameraHasRegisterReadWrite();  // GetASICRegister and SetASICRegister

// One chip register; nullopt when the entry is missing or the read fails.
std::optional<uint8_t> ReadCameraRegister(uint16_t reg);
// Writes one chip register when the entry is loaded; false otherwise or
// when the camera refuses it.
bool WriteCameraRegister(uint16_t reg, uint8_t value);

// The device's sub-version as the download compares it: the first two
// bytes of GetSubVersion, the first one high; 0 when the entry is missing
// or fails.
uint32_t ReadDeviceSubVersionWord();

// The flash as Get_FlashType and Get_FlashSize report it.
struct FlashReading {
    bool loaded = false;  // both entries are there
    bool type_read = false;
    bool size_read = false;
    uint32_t type = 0xFF;
    uint32_t size = 0;  // bytes
};
FlashReading ReadCameraFlash();

// Sets the flash-writable bits through the extension unit: reads control
// 0x0C into a 4-byte buffer and, when that succeeds, writes it to 0x0D with
// its first byte 0x0F. False when the entries are missing or the read fails.
bool UnlockFlashThroughXu();

}  // namespace tarnwick
