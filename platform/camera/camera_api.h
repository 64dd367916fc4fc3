// platform/camera: the entries of the camera access library QuorvaneCamera.dll.
//
// The library is an ELF shared object of that exact file name. Its users load
// it with dlopen, resolve the entries below by name with dlsym and keep them in
// a table of their own (the update library and the tool each hold one). This
// header gives the function-pointer type of every entry; it declares no
// function, so nothing links against the library directly.
//
// Contract common to every entry:
// - QuorvaneCam_Init_ID opens the camera first; every other entry addresses
//   the camera that the sessions hold (the most recently opened one). `dev` is
//   always 0 and is ignored.
// - A result of 0 is success. Any other value is a failure: one of the
//   kCam* codes below, or the status code that the camera answered (for
//   example kCamNoSuchTable). On failure no output is written, except that
//   Upload_FW and "read_flash_data" keep the blocks read before the failing one.
// - An output is written within the length that the caller gives or that the
//   entry's type states (u8[3], u8[1568], char[200], ...), never beyond.
// - The entries are thread-safe: one request exchange with the camera runs at
//   a time; a progress callback runs without any lock held.
// - Sessions are counted: every successful QuorvaneCam_Init_ID needs one
//   QuorvaneCam_UnInit; the camera closes when the last session ends, so the
//   tool and the update library may hold it at the same time.
#pragma once

#include <cstdint>

// Result codes of the library (the camera's own status codes pass through).
inline constexpr int32_t kCamOk = 0;
inline constexpr int32_t kCamErrUnsupported = static_cast<int32_t>(0x80070001u);  // command unknown
inline constexpr int32_t kCamErrNotOpen = static_cast<int32_t>(0x80070015u);      // no session
inline constexpr int32_t kCamErrTransfer = static_cast<int32_t>(0x8007001Fu);     // USB or answer error
inline constexpr int32_t kCamErrInvalidArg = static_cast<int32_t>(0x80070057u);   // null, count, length
inline constexpr int32_t kCamErrNoDevice = static_cast<int32_t>(0x8007048Fu);     // camera vanished
inline constexpr int32_t kCamErrNotFound = static_cast<int32_t>(0x80070490u);     // no camera with the ids
// Answered by the camera for "clear_app_ctrl_tables" with a table it does not hold.
inline constexpr int32_t kCamNoSuchTable = 0x7575;

// Fixed output sizes of the entries.
inline constexpr uint32_t kCamSubVersionSize = 3;
inline constexpr uint32_t kCamOsInfoSize = 1568;
inline constexpr uint32_t kCamFlashNameSize = 200;  // including the terminating NUL
inline constexpr uint32_t kCamChipIdSize = 12;      // selector 9; the family is byte 3
inline constexpr uint32_t kCamDeviceHashSize = 32;
inline constexpr uint32_t kCamFeaturesSize = 21;  // byte 1 gates erasing, byte 2 detaching
inline constexpr uint32_t kCamRead64Size = 64;
inline constexpr uint32_t kCamSectorSize = 4096;

extern "C" {

// Progress of Upload_FW: the number of bytes read so far.
typedef void (*QuorvaneCamProgressFn)(unsigned count);

// Opens the camera with these ids (the first one that has the camera control
// interface). 0 on success; kCamErrNotFound when no such camera answers.
// Opening other ids, or the same ids after the camera re-enumerated, moves
// every session to the newly opened camera.
typedef int (*QuorvaneCam_Init_IDFn)(uint16_t vid, uint16_t pid);
// Ends one session; the last one closes the camera. kCamErrNotOpen without a session.
typedef int (*QuorvaneCam_UnInitFn)(int dev);

// One byte of a chip register.
typedef int (*GetASICRegisterFn)(int dev, uint16_t reg, uint8_t* value);
typedef int (*SetASICRegisterFn)(int dev, uint16_t reg, uint8_t value);
// Four bytes of chip memory at the address.
typedef int (*GetASICRegister_Leng4Fn)(uint32_t address, uint8_t* out4);
// The 16-bit sensor register `reg` (2 holds the sensor type), zero-extended.
typedef int (*GetSensorRegisterFn)(int dev, uint16_t reg, int32_t* value);

// The three sub-version bytes.
typedef int (*GetSubVersionFn)(uint8_t* out3);
// The 1568-byte OS information block; the u16 at byte 4 is the BCD of a CFU camera.
typedef int (*Get_information_OSFn)(uint8_t* out1568);

// The serial flash: its type code, its name (NUL-terminated, at most 199
// characters) and its size in bytes.
typedef int (*Get_FlashTypeFn)(uint32_t* type);
typedef int (*Get_FlashTypeNameFn)(uint32_t type, char* name200);
typedef int (*Get_FlashSizeFn)(uint32_t type, uint32_t* bytes);

// Raw extension-unit controls. GetFnXUCtrl: *length is the capacity of data on
// entry and the byte count read on return. Selector 9: the 12-byte chip id;
// 0xC reads, 0xD writes the GPIO port bytes (byte 0 bit 1 set = flash
// writable, bit 2 = the descriptor-select GPIO).
typedef int (*GetFnXUCtrlFn)(uint8_t selector, uint8_t* data, uint32_t* length);
typedef int (*SetFnXUCtrlFn)(uint8_t selector, uint8_t* data, uint32_t length);

// 0 when the flash is writable; any other value (also a failure to ask)
// counts as protected.
typedef int (*CheckWriteProtectedFn)(void);

// Reads `bytes` bytes of flash from address 0 into buffer, reporting progress
// (may be null) after each block. Fails as a whole when any block fails.
typedef int (*Upload_FWFn)(uint8_t* buffer, uint32_t type, uint32_t bytes, QuorvaneCamProgressFn progress);
// Erases the 4 KB sector with this index.
typedef int (*Erase_SectorFn)(uint32_t sector, uint32_t type);
// Restarts the camera; it re-enumerates, so the sessions must open it again.
typedef int (*ResetFn)(void);
// Sets the USB product string: `length` bytes of UTF-8 text (stops at a NUL).
typedef int (*SetProductStringFn)(const char* text, uint32_t length, int dev);

// A named command; `count` is the number of arguments after it:
//   "get_ic_type"                      1: u8* chip type
//   "get_device_hash"                  1: u8[32]
//   "check_fm25w04_status"             1: u8* (non-zero = flash damaged)
//   "rescue_fm25w04"                   none read
//   "get_features"                     1: u8[21]
//   "dfu_get_code_version_for_vantel"  1: u16*
//   "ClearCustomSector"                1: int (0 serial data, 1 calibration, 2 fixed pattern)
//   "clear_app_ctrl_tables"            1: const char* ("shading table 1", "shading table 2",
//                                         "af table", "fix table"); kCamNoSuchTable when absent
//   "dump_dfu_normal", "dump_dfu_all"  none read
//   "read_64_bytes"                    2: u32 flash address, u8[64]
//   "read_flash_data"                  3: u32 flash address, u32 length, u8[length]
//   "GetDeviceCodeOffset"              1: u32*
// Too few arguments: kCamErrInvalidArg, nothing read. An unknown name:
// kCamErrUnsupported; a camera that does not support a command answers the same.
typedef int (*O__OFn)(const char* command, int count, ...);

}  // extern "C"

// Every entry as X(name, type), in one list for the users' tables.
#define QUORVANE_CAMERA_ENTRIES(X)                    \
    X(QuorvaneCam_Init_ID, QuorvaneCam_Init_IDFn)     \
    X(QuorvaneCam_UnInit, QuorvaneCam_UnInitFn)       \
    X(GetASICRegister, GetASICRegisterFn)             \
    X(SetASICRegister, SetASICRegisterFn)             \
    X(GetASICRegister_Leng4, GetASICRegister_Leng4Fn) \
    X(GetSensorRegister, GetSensorRegisterFn)         \
    X(GetSubVersion, GetSubVersionFn)                 \
    X(Get_information_OS, Get_information_OSFn)       \
    X(Get_FlashType, Get_FlashTypeFn)                 \
    X(Get_FlashTypeName, Get_FlashTypeNameFn)         \
    X(Get_FlashSize, Get_FlashSizeFn)                 \
    X(GetFnXUCtrl, GetFnXUCtrlFn)                     \
    X(SetFnXUCtrl, SetFnXUCtrlFn)                     \
    X(CheckWriteProtected, CheckWriteProtectedFn)     \
    X(Upload_FW, Upload_FWFn)                         \
    X(Erase_Sector, Erase_SectorFn)                   \
    X(Reset, ResetFn)                                 \
    X(SetProductString, SetProductStringFn)           \
    X(O__O, O__OFn)

// The library's file name, as users load it.
inline constexpr const char kQuorvaneCameraFileName[] = "QuorvaneCamera.dll";
