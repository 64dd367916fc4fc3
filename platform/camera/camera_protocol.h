// The USB protocol between QuorvaneCamera.dll and the camera, shared by the
// library (host side) and the simulated camera of the tests (device side).
//
// Transport: class requests to the camera control interface, addressed to our
// extension unit, in the style of video-class extension-unit controls:
//   SET_CUR  bmRequestType 0x21, bRequest 0x01, wValue = selector << 8,
//            wIndex = (kUnitId << 8) | interface, data = the control's bytes
//   GET_CUR  bmRequestType 0xA1, bRequest 0x81, same wValue / wIndex,
//            wLength = the bytes wanted; the camera answers at most that many
// No data stage is longer than kMaxControlLength.
// The control interface is the first interface of the active configuration
// with class 0x0E (video) subclass 0x01 (control), else the first with class
// 0xFF (vendor specific). A selector the camera does not have is stalled.
//
// Raw controls (GetFnXUCtrl / SetFnXUCtrl use any selector directly):
//   0x09 GET  12-byte chip id; byte 3 is the chip family
//   0x0C GET  4 GPIO port bytes (GPIO n is bit n % 8 of byte n / 8);
//             byte 0 bit 1 set = flash writable, bit 2 = descriptor select
//   0x0D SET  1 to 4 bytes: the new GPIO port bytes (byte 0 first)
//
// Command exchange (every other entry): one SET_CUR of the command selector,
// then one GET_CUR of the answer selector.
//   Command (SET_CUR kSelCommand): 16-byte block + optional payload (<= kMaxPayload)
//     byte 0      opcode (kOp*)
//     byte 1      sequence number, chosen by the host, echoed in the answer
//     bytes 2-3   zero
//     bytes 4-7   arg0, bytes 8-11 arg1, bytes 12-15 arg2 (u32 little-endian)
//     bytes 16-   payload (a text argument, without a NUL)
//   Answer (GET_CUR kSelAnswer, wLength = 8 + the data length the host expects):
//     bytes 0-3   status (u32 LE): 0, or a failure code (kStatus*)
//     byte 4      opcode of the command answered
//     byte 5      its sequence number
//     bytes 6-7   data length (u16 LE); 0 unless status is 0
//     bytes 8-    data
//   The camera executes a command when it receives it and keeps its answer
//   until the next command; an answer read with no command yet answers
//   kStatusNoCommand with opcode 0. A malformed command block is stalled.
//   The host accepts an answer only when opcode and sequence match and, for
//   status 0, the data length equals the length it expects.
//
// Opcodes (arguments -> answer data):
//   kOpRegRead        arg0 register                 -> 1 byte
//   kOpRegWrite       arg0 register, arg1 value     -> none
//   kOpMemRead        arg0 address, arg1 length     -> length bytes of chip memory
//   kOpSensorRead     arg0 sensor register          -> 2 bytes (u16 LE)
//   kOpSubVersion                                   -> 3 bytes
//   kOpOsInfo                                       -> 1568 bytes
//   kOpFlashType                                    -> 4 bytes (u32 LE)
//   kOpFlashName      arg0 type                     -> 200 bytes, text padded with NULs
//   kOpFlashSize      arg0 type                     -> 4 bytes (u32 LE, bytes)
//   kOpWriteProtected                               -> 1 byte, non-zero = protected
//   kOpFlashRead      arg0 address, arg1 length (<= kMaxData), arg2 type -> length bytes
//   kOpSectorErase    arg0 sector (4 KB), arg1 type -> none
//   kOpReset          (the answer is not read; the camera re-enumerates)
//   kOpProductString  payload: UTF-8 text (1 to kMaxProductString bytes) -> none
//   kOpNamed          arg0 kNamed* id, arg1 / arg2 its integer arguments,
//                     payload its text argument -> the command's data:
//       kNamedGetIcType          -> 1          kNamedGetDeviceHash      -> 32
//       kNamedCheckFlashStatus   -> 1          kNamedRescueFlash        -> none
//       kNamedGetFeatures        -> 21         kNamedCodeVersion        -> 2 (u16 LE)
//       kNamedClearCustomSector  arg1 kind (0 serial data, 1 calibration, 2 fixed pattern)
//       kNamedClearAppCtrlTable  payload the table name; kStatusNoSuchTable when absent
//       kNamedDumpNormal, kNamedDumpAll -> none (select what a DFU upload reads)
//       kNamedRead64Bytes        arg1 flash address -> 64
//       kNamedReadFlashData      arg1 flash address, arg2 length (<= kMaxData) -> length
//       kNamedGetCodeOffset      -> 4 (u32 LE, flash address of the code)
//
// Status codes: kStatusUnsupported for an opcode or named command the camera
// does not have, kStatusBadArgument for an address, length or kind out of
// range, kStatusNoSuchTable, kStatusFailed for anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace camproto {

inline constexpr uint8_t kRequestSetCur = 0x01;
inline constexpr uint8_t kRequestGetCur = 0x81;
inline constexpr uint8_t kRequestTypeSet = 0x21;  // host to device, class, interface
inline constexpr uint8_t kRequestTypeGet = 0xA1;  // device to host, class, interface
inline constexpr uint8_t kUnitId = 0x06;

inline constexpr uint8_t kInterfaceClassVideo = 0x0E;
inline constexpr uint8_t kInterfaceSubclassControl = 0x01;
inline constexpr uint8_t kInterfaceClassVendor = 0xFF;

inline constexpr uint8_t kSelCommand = 0x01;
inline constexpr uint8_t kSelAnswer = 0x02;
inline constexpr uint8_t kSelChipId = 0x09;
inline constexpr uint8_t kSelGpioGet = 0x0C;
inline constexpr uint8_t kSelGpioSet = 0x0D;

inline constexpr size_t kChipIdSize = 12;
inline constexpr size_t kGpioSize = 4;
inline constexpr size_t kCommandHeaderSize = 16;
inline constexpr size_t kAnswerHeaderSize = 8;
inline constexpr size_t kMaxPayload = 256;
// The longest data stage of one control request (libusb's limit on Linux).
inline constexpr size_t kMaxControlLength = 4096;
// The most data one answer carries.
inline constexpr size_t kMaxData = kMaxControlLength - kAnswerHeaderSize;
inline constexpr size_t kMaxProductString = 126;  // UTF-16 units of a string descriptor
inline constexpr size_t kOsInfoSize = 1568;
inline constexpr size_t kFlashNameSize = 200;

enum Opcode : uint8_t {
    kOpRegRead = 0x01,
    kOpRegWrite = 0x02,
    kOpMemRead = 0x03,
    kOpSensorRead = 0x04,
    kOpSubVersion = 0x05,
    kOpOsInfo = 0x06,
    kOpFlashType = 0x07,
    kOpFlashName = 0x08,
    kOpFlashSize = 0x09,
    kOpWriteProtected = 0x0A,
    kOpFlashRead = 0x0B,
    kOpSectorErase = 0x0C,
    kOpReset = 0x0D,
    kOpProductString = 0x0E,
    kOpNamed = 0x0F,
};

enum NamedCommand : uint8_t {
    kNamedGetIcType = 0x01,
    kNamedGetDeviceHash = 0x02,
    kNamedCheckFlashStatus = 0x03,
    kNamedRescueFlash = 0x04,
    kNamedGetFeatures = 0x05,
    kNamedCodeVersion = 0x06,
    kNamedClearCustomSector = 0x07,
    kNamedClearAppCtrlTable = 0x08,
    kNamedDumpNormal = 0x09,
    kNamedDumpAll = 0x0A,
    kNamedRead64Bytes = 0x0B,
    kNamedReadFlashData = 0x0C,
    kNamedGetCodeOffset = 0x0D,
};

inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusNoSuchTable = 0x7575;
inline constexpr uint32_t kStatusUnsupported = 0x80070001u;
inline constexpr uint32_t kStatusFailed = 0x8007001Fu;
inline constexpr uint32_t kStatusBadArgument = 0x80070057u;
inline constexpr uint32_t kStatusNoCommand = 0x80070015u;

// The command names of the library's named-command entry and their ids.
std::optional<NamedCommand> named_command_id(std::string_view name);
std::string_view named_command_name(uint8_t id);  // empty when unknown

// The wIndex of every request to the interface.
constexpr uint16_t request_index(uint8_t interface) {
    return static_cast<uint16_t>((kUnitId << 8) | interface);
}
constexpr uint16_t request_value(uint8_t selector) { return static_cast<uint16_t>(selector << 8); }

struct Command {
    uint8_t opcode = 0;
    uint8_t sequence = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    uint32_t arg2 = 0;
    std::vector<uint8_t> payload;
};

// Host side: the bytes of a SET_CUR of kSelCommand. The payload must not
// exceed kMaxPayload (it is cut there).
std::vector<uint8_t> encode_command(const Command& command);
// Device side: nullopt when the block is shorter than the header, its
// reserved bytes are not zero or the payload exceeds kMaxPayload.
std::optional<Command> decode_command(std::span<const uint8_t> bytes);

// Device side: the answer bytes (data only when status is 0; cut at kMaxData).
std::vector<uint8_t> encode_answer(uint32_t status, uint8_t opcode, uint8_t sequence,
                                   std::span<const uint8_t> data = {});

struct AnswerHeader {
    uint32_t status = 0;
    uint8_t opcode = 0;
    uint8_t sequence = 0;
    uint16_t length = 0;
};
std::optional<AnswerHeader> decode_answer_header(std::span<const uint8_t> bytes);

// Host side: checks an answer against the command it belongs to and copies
// exactly out.size() data bytes. Returns the camera's status when it is not
// 0, std::nullopt for a malformed answer (short, another opcode or sequence,
// a data length other than out.size()), 0 when out holds the data.
std::optional<uint32_t> decode_answer(std::span<const uint8_t> bytes, uint8_t opcode, uint8_t sequence,
                                      std::span<uint8_t> out);

// Little-endian helpers over bounded spans (nullopt past the end).
std::optional<uint16_t> read_u16(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint32_t> read_u32(std::span<const uint8_t> bytes, size_t offset);
void put_u16(std::vector<uint8_t>& out, uint16_t value);
void put_u32(std::vector<uint8_t>& out, uint32_t value);

}  // namespace camproto
