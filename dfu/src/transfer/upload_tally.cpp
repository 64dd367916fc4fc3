/*
 * Holds the upload loop's bookkeeping. The constructor sets the expected total, and answer raises
 * it from the SADR header of the first block only. done and progress_total read that total, and
 * finish turns the loop's outcome into its result.
 */
#include "transfer/upload_tally.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "transfer/dfuload.h"

namespace {
constexpr int32_t kSadrMinimum = 4096;
constexpr int32_t kSadrHeader = 16;
}  // namespace

int64_t sadr_container_size(const uint8_t* block, int n) {
    if (n < 4 || std::memcmp(block, "SADR", 4) != 0) return -1;
    int64_t length = 0;
    // Digits are read up to the first non-digit or the end of the block; for example "SADR1000"
    // followed by a non-digit gives 1000 + 16 = 1016.
    for (int i = 4; i < n && block[i] >= '0' && block[i] <= '9'; ++i) {
        // Clamping at every step keeps length * 10 from overflowing int64_t.
        length = std::min<int64_t>(length * 10 + (block[i] - '0'), INT32_MAX);
    }
    return std::min<int64_t>(length + kSadrHeader, INT32_MAX);
}

UploadTally::UploadTally(int32_t mode, int32_t expected_size)
    : sadr_(mode == DFULOAD_UPLOAD_SADR),
      expected_size_(expected_size),
      expected_(sadr_ ? kSadrMinimum : expected_size) {}

void UploadTally::answer(const uint8_t* block, int n) {
    if (sadr_ && first_) {
        sadr_size_ = sadr_container_size(block, n);
        // max keeps the 4096 minimum when the header is missing (-1) or names a smaller container.
        expected_ = std::max(expected_, sadr_size_);
    }
    first_ = false;
}

bool UploadTally::done(int n, int xfer_size, int64_t received) const {
    return n < xfer_size || (expected_ != 0 && received >= expected_);
}

int64_t UploadTally::progress_total(int64_t received) const {
    if (received == 0 && expected_ == 0) return 1;
    // Once received passes the expectation, the total stays one ahead, so a report never reads
    // complete while blocks are still arriving.
    return received > expected_ ? received + 1 : expected_;
}

int UploadTally::finish(int result, int64_t received) const {
    if (result != 0) return result;
    // A symbol-file upload that gets nothing: the camera holds no symbols.
    if (sadr_ && received == 0) return 0;
    // What the caller asked for must have arrived in full.
    const int64_t needed = sadr_ ? sadr_size_ : expected_size_;
    return received == 0 || received < needed ? LIBUSB_ERROR_IO : 0;
}
