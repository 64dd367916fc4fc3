// The bookkeeping of the plain and symbol-file upload loops: what each
// answer means for the loop, apart from moving its bytes (pure).
#pragma once

#include <cstdint>

// The container size of a block that begins with "SADR": the decimal
// payload length at offset 4 plus the 16-byte header; -1 for any other
// block. Reads only the n bytes given; sizes beyond INT32_MAX count as
// INT32_MAX.
int64_t sadr_container_size(const uint8_t* block, int n);

class UploadTally {
public:
    // mode: DFULOAD_UPLOAD_PLAIN or DFULOAD_UPLOAD_SADR (dfuload.h).
    UploadTally(int32_t mode, int32_t expected_size);

    // The answer of n bytes to the latest UPLOAD request. In SADR mode the
    // first answer's container header raises what is expected.
    void answer(const uint8_t* block, int n);
    // Whether the loop ends after an answer of n bytes to a request of
    // xfer_size, with received bytes stored in all.
    bool done(int n, int xfer_size, int64_t received) const;
    // The total that progress reports against after received bytes.
    int64_t progress_total(int64_t received) const;
    // The loop's result: result (0, or the error that ended the loop), or
    // LIBUSB_ERROR_IO when nothing (plain mode) or less than was asked for
    // arrived. A SADR upload that got nothing is 0: no symbol file.
    int finish(int result, int64_t received) const;

    // Bytes expected in all (0: until a short block); at least 4096 in SADR
    // mode.
    int64_t expected() const { return expected_; }

private:
    bool sadr_;
    bool first_ = true;
    int32_t expected_size_;
    int64_t expected_;
    int64_t sadr_size_ = -1;  // the container's size, once its header arrived
};
