// CFU payload files: fixed 57-byte records of a u32 little-endian address,
// a u8 data length (1 to 52) and 52 data bytes; record n carries the
// address 52 * n.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <span>
#include <string>

inline constexpr size_t kCfuRecordDataBytes = 52;
inline constexpr size_t kCfuRecordBytes = 4 + 1 + kCfuRecordDataBytes;
inline constexpr size_t kCfuContentReportBytes = 61;  // id, flags, length, seq (2), address (4), data

// Opens a payload or offer file for binary reading: only a regular file,
// and a FIFO or a device is not waited on. The stream is not open otherwise.
std::ifstream OpenCfuFile(const std::string& path);

enum class PayloadRead { record, end, malformed };

// Reads the next whole record into the content report: the length to byte 2,
// the address (little-endian) to bytes 5 to 8 and the 52 data bytes from
// byte 9 on; `address` receives the address. At the end of the stream
// writes "Stream reached the end of file\n" and gives end. A record cut off
// by the end of the stream, or a length of 0 or above 52, gives malformed.
PayloadRead ReadPayloadRecord(std::istream& payload, std::span<uint8_t, kCfuContentReportBytes> content,
                              uint32_t& address);

// Checks a payload of `size` bytes: a whole number (at least one) of
// records, each with a length of 1 to 52 and the address 52 * its index.
// DFU_OK when well formed, DFU_ERR_FILE otherwise.
int CheckCfuPayload(std::istream& payload, uint64_t size);
