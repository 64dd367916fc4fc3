/*
 * Unpacks the SADR container. It reads the first 64-byte block, checks the tag and takes the
 * decimal payload length from the header. It then copies up to that many bytes from the rest of
 * that block and from further 64-byte reads. The file wrapper opens both paths, runs the stream
 * copy and closes the output, counting a failed close as an output failure.
 */
#include "symbols/sadr_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "system/deleters.h"
#include "system/file_trust.h"

namespace {

constexpr size_t kBlock = 64;
constexpr size_t kHeader = 16;

using zelm::sys::FilePtr;

bool write_bytes(FILE* out, const uint8_t* data, size_t n) { return std::fwrite(data, 1, n, out) == n; }

}  // namespace

int qvit_unpack_sadr_stream(FILE* input, FILE* output) {
    uint8_t block[kBlock];
    size_t got = std::fread(block, 1, kBlock, input);
    // Nothing beyond the header means nothing is written and the call still counts as done.
    if (got <= kHeader) return SADR_DONE;
    if (std::memcmp(block, "SADR", 4) != 0) return SADR_NOT_SADR;

    // The length's digits end at the first non-digit, within the header.
    uint64_t remaining = 0;
    // Example: header bytes "SADR120" followed by a non-digit give 120. Digits stop at byte 15 at
    // the latest, and a header with no digits gives an empty payload.
    for (size_t i = 4; i < kHeader && block[i] >= '0' && block[i] <= '9'; ++i)
        remaining = remaining * 10 + (block[i] - '0');

    // The first block carries at most 48 payload bytes after the header.
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, got - kHeader));
    if (!write_bytes(output, block + kHeader, n)) return SADR_OUTPUT_FAILED;
    remaining -= n;
    while (remaining > 0) {
        got = std::fread(block, 1, kBlock, input);
        // An input ending early stops the copy; the result is still SADR_DONE.
        if (got == 0) break;
        n = static_cast<size_t>(std::min<uint64_t>(remaining, got));
        if (!write_bytes(output, block, n)) return SADR_OUTPUT_FAILED;
        remaining -= n;
    }
    return SADR_DONE;
}

int qvit_unpack_sadr_file(const char* input_path, const char* output_path) {
    FilePtr input = input_path ? zelm::sys::open_regular_stream(input_path) : nullptr;
    if (!input) return SADR_INPUT_FAILED;
    FilePtr output = output_path ? zelm::sys::open_stream_for_writing(output_path) : nullptr;
    if (!output) return SADR_OUTPUT_FAILED;
    int result = qvit_unpack_sadr_stream(input.get(), output.get());
    // fclose flushes buffered writes, so its failure means lost output; release keeps FilePtr from
    // closing the stream a second time.
    if (std::fclose(output.release()) != 0 && result == SADR_DONE) result = SADR_OUTPUT_FAILED;
    return result;
}
