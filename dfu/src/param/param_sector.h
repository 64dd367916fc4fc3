// The camera's parameter sector: its USB string texts and calibration data,
// kept in flash behind a header and an entry table.
//
// Parameter image (what an upload in DFU mode returns), big-endian fields:
//   0   magic 0x95 0x28
//   6   block count          7   index of the entry that locates the string area
//   10  type: 'A', '>' or 0xFF (counts as 'A')
//   16  entry table, 44-byte ('A') or 48-byte ('>') entries, each beginning
//       with the u32 offset of a section
//   section + 312: u32 whose low 20 bits are the string area's offset
// The string area is 4096 bytes ("MIRL", a string table at 64, a copy of the
// device descriptor at 128, four 64-byte string descriptor slots at 192);
// the calibration area follows it.
//
// A parameter download is an 8192-byte ISP header followed by the data; the
// header names the data's place (its offset / 4096).
//
// Every routine reads and writes only within the length it is given: an offset
// or entry that does not lie inside the image is a malformed block
// (DFU_ERR_PARAMETER_BLOCK).
#pragma once

#include <cstdint>
#include <vector>

#include "zelm_dfu.h"

namespace isp {

constexpr uint32_t kAreaSize = 4096;    // the string area; also the unit of places
constexpr uint32_t kHeaderSize = 8192;  // the ISP header of a download
constexpr uint32_t kStringDownloadSize = kHeaderSize + kAreaSize;

constexpr uint8_t kTypeA = 'A';
constexpr uint8_t kTypeB = '>';
constexpr uint8_t kTypeUnset = 0xFF;  // read as 'A'

// Parameter image fields.
constexpr uint32_t kMagicOffset = 0;
constexpr uint32_t kBlockCountOffset = 6;
constexpr uint32_t kEntryIndexOffset = 7;
constexpr uint32_t kTypeOffset = 10;
constexpr uint32_t kEntryTable = 16;
constexpr uint32_t kEntrySizeA = 44;
constexpr uint32_t kEntrySizeB = 48;
constexpr uint32_t kSectionStringArea = 312;  // in a section: u32, low 20 bits
constexpr uint32_t kAreaOffsetMask = 0xFFFFF;

// String area fields.
constexpr uint32_t kStringTable = 64;  // four 6-byte entries
constexpr uint32_t kStringTableSize = 24;
constexpr uint32_t kDeviceDescriptor = 128;
constexpr uint32_t kDeviceDescriptorSize = 18;
constexpr uint32_t kSlotIndexManufacturer = 142;  // iManufacturer of the copy
constexpr uint32_t kSlotIndexProduct = 143;
constexpr uint32_t kSlotIndexSerial = 144;
constexpr uint32_t kSlots = 192;  // slot i at 192 + 64 * i
constexpr uint32_t kSlotSize = 64;
constexpr uint32_t kSlotCount = 4;
constexpr uint32_t kMaxUnits = 30;  // UTF-16 code units of one text
constexpr uint32_t kTableAddressFlag = 0x800000;

// String kinds of ISP_Modify_String.
constexpr int32_t kKindManufacturer = 1;
constexpr int32_t kKindProduct = 2;
constexpr int32_t kKindSerial = 3;
constexpr int32_t kKindFourth = 4;

constexpr uint8_t kChecksumSeed = 0x78;
constexpr uint32_t kIdScramble = 0x5A2E91C4;

}  // namespace isp

// Byte 6 of the image into out. DFU_OK; DFU_ERR_ARGUMENT: NULL image or out;
// DFU_ERR_PARAMETER_BLOCK: bad magic or an image too short to hold the header.
int ISP_Get_Block_Length(const uint8_t* image, uint32_t size, uint32_t* out);
// The big-endian u32 that begins entry index into out. DFU_OK;
// DFU_ERR_ARGUMENT: NULL image or out; DFU_ERR_PARAMETER_BLOCK: bad magic or
// type, or an entry that does not lie inside the image.
int ISP_Get_Block_Entry(const uint8_t* image, uint32_t size, uint32_t index, uint32_t* out);
// 'A' (type byte 'A' or 0xFF) or '>' into out. DFU_OK; DFU_ERR_ARGUMENT: NULL
// image or out; DFU_ERR_PARAMETER_BLOCK: bad magic, any other type, or an image
// too short to hold the header.
int ISP_Get_Block_Type(const uint8_t* image, uint32_t size, uint32_t* out);

// Allocates the 8192-byte ISP header (free() it) into *out and fills it for a
// download of data at data_offset of the parameter image. DFU_OK;
// DFU_ERR_ARGUMENT: NULL out or no memory (*out NULL); DFU_ERR_PARAMETER_BLOCK:
// type neither 'A' nor '>' (the header is already allocated and in *out).
int ISP_Create_Block(uint8_t** out, uint16_t vendor, uint16_t product, uint32_t type, uint8_t block_count,
                     int32_t data_offset);
// Swaps the two bytes of each 16-bit header field (offsets 0, 38, 40, 43,
// 45, 48, 50, 53, 55).
void ISP_Swap_Header(uint8_t* header);
// The big-endian u32 at base + a + b into out; false (out untouched) when
// those four bytes do not lie inside size.
bool ReadBE32(const uint8_t* base, uint32_t size, uint32_t a, uint32_t b, uint32_t* out);
// 0x78 XOR every byte (0x78 for length 0).
uint8_t ISP_Xor_Checksum(const uint8_t* data, uint32_t length);

// Writes text (UTF-8) as string kind 1..4 into the string area at offset of
// image (size bytes). The text becomes UTF-16LE and is cut to 30 units. A
// string area not beginning with "MIRL" is initialised first with the found
// device's descriptor. DFU_OK; DFU_ERR_ARGUMENT: NULL image, handle, context or
// text; DFU_ERR_PARAMETER_BLOCK: kind outside 1..4, an area that does not lie
// inside the image, a slot index outside 1..4, or no device descriptor to
// initialise the area with.
int ISP_Modify_String(DFU_Handle* handle, uint8_t* image, uint32_t size, uint32_t offset, int32_t kind,
                      const char* text);

// What a download needs to know of an uploaded parameter image.
struct ParameterLayout {
    uint32_t string_area = 0;  // offset of the string area in the image
    uint32_t type = 0;         // 'A' or '>'
    uint8_t block_count = 0;   // byte 6
};
// Checks magic, type and entry, and locates the string area, which must lie
// inside the image. DFU_OK; DFU_ERR_ARGUMENT: NULL image or out;
// DFU_ERR_PARAMETER_BLOCK: malformed.
int isp_locate_string_area(const uint8_t* image, uint32_t size, ParameterLayout* out);

// Edits the strings in image (an uploaded parameter image) and builds the
// 12288-byte download: the ISP header and the edited string area. Entries of
// kind 0 are skipped. vendor and product go into the header ('>' type).
// DFU_OK with download filled; DFU_ERR_ARGUMENT for a NULL argument;
// DFU_ERR_PARAMETER_BLOCK for a malformed image or a refused
// edit (nothing is built).
int isp_build_string_download(DFU_Handle* handle, uint8_t* image, uint32_t size, int32_t count,
                              const uint32_t* kinds, const char* const* texts, uint16_t vendor,
                              uint16_t product, std::vector<uint8_t>& download);

// Builds the calibration download: the ISP header for the calibration area
// (4096 bytes after the string area) followed by the first (data_size / 4096) *
// 4096 bytes of data, which is the calibration area's new content. 0 with
// download filled; DFU_ERR_ARGUMENT for a NULL argument;
// DFU_ERR_PARAMETER_BLOCK for a malformed image, a data size below 4096, or a
// calibration range that does not lie inside the image.
int isp_build_calibration_download(const uint8_t* image, uint32_t size, const void* data, uint32_t data_size,
                                   uint16_t vendor, uint16_t product, std::vector<uint8_t>& download);

// Rewrites the camera's USB strings in its parameter sector: uploads the
// parameter image, edits it and downloads the changed string area. Result:
// DFU_OK; DFU_ERR_ARGUMENT: NULL handle, context or arrays, or no image
// uploaded; DFU_ERR_PARAMETER_BLOCK: malformed image or refused edit (nothing
// downloaded); else the upload's or the download's result.
int DFU_Internal_Update_Strings(DFU_Handle* handle, int32_t count, const uint32_t* kinds,
                                const char* const* texts);

// Rewrites the calibration area with data (size / 4096 whole units). Result:
// DFU_OK; DFU_ERR_ARGUMENT: NULL handle, context or data;
// DFU_ERR_PARAMETER_BLOCK: a size below 4096, a malformed image or a
// calibration range outside it (nothing downloaded); else the upload's or the
// download's result.
int DFU_Internal_Update_Calibration_Data(DFU_Handle* handle, const void* data, uint32_t size);
