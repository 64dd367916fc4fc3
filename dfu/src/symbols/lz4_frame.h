// Reader of LZ4 streams: the frame format (version 1) and the legacy format.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// The reader's state: its input and output streams and a 4096-byte input
// buffer. A failure leaves its message in error.
struct Lz4Reader {
    FILE* input = nullptr;
    FILE* output = nullptr;
    FILE* error_stream = stderr;  // receives "ERROR: <message>\n"; NULL for none
    const char* error = nullptr;
    std::array<uint8_t, 4096> buffer{};
    size_t position = 0;
    size_t filled = 0;
};

// Decodes the whole stream from reader->input into reader->output through a 64
// KiB window. Result DFU_OK, or DFU_ERR_FILE when the stream is malformed or
// cut short, or the output cannot be written ("out of data", "invalid
// signature", "only LZ4 file format version 1 supported", "invalid offset",
// "invalid block", "cannot write output", "out of memory").
int lz4_unpack_frame(Lz4Reader* reader);
