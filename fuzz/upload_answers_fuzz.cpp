// Upload answers as the plain and symbol-file upload loops count them: the
// blocks a device answers, the "SADR" header of the first symbol-file
// block, when the loop ends and what it reports.
//
// Input: a control byte (bit 0 symbol-file mode), the expected size and the
// transfer size (little-endian u16 each; the transfer size is 1 + its value
// modulo 4096), then answers: a little-endian u16 whose value modulo
// (transfer size + 1) is the byte count, followed by up to that many bytes
// (zeros past the end of the input). Blocks are stored to /dev/null as the
// loop stores them.
//
// Checks: symbol-file mode expects at least 4096 bytes and never more than
// 2^31 - 1; the loop ends only on a short block or with all expected bytes
// in; progress never reports more done than its total; a success has
// received at least what was asked for (the container's size in
// symbol-file mode, read here from the first block's digits), and something
// in plain mode (a symbol-file upload of nothing means no symbols).
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/dfuload.h"
#include "transfer/upload_block.h"
#include "transfer/upload_tally.h"

namespace {

int null_fd() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// The container size a first block announces, by a second reading.
int64_t announced(const std::vector<uint8_t>& block) {
    if (block.size() < 4 || std::memcmp(block.data(), "SADR", 4) != 0) return -1;
    int64_t length = 0;
    for (size_t i = 4; i < block.size() && block[i] >= '0' && block[i] <= '9' && length < INT32_MAX; ++i)
        length = length * 10 + (block[i] - '0');
    return std::min<int64_t>(std::min<int64_t>(length, INT32_MAX) + 16, INT32_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool sadr = data[0] & 1;
    const int32_t expected_size = data[1] | data[2] << 8;
    const int xfer_size = 1 + (data[3] | data[4] << 8) % 4096;
    const int32_t mode = sadr ? DFULOAD_UPLOAD_SADR : DFULOAD_UPLOAD_PLAIN;

    UploadTally tally(mode, expected_size);
    int64_t received = 0;
    int64_t container = -1;
    bool ended = false;
    size_t at = 5;
    for (bool first = true; at + 2 <= size; first = false) {
        if (tally.progress_total(received) < received || tally.progress_total(received) < 1) std::abort();
        const int n = (data[at] | data[at + 1] << 8) % (xfer_size + 1);
        at += 2;
        std::vector<uint8_t> block(static_cast<size_t>(n), 0);
        const size_t have = std::min<size_t>(static_cast<size_t>(n), size - at);
        if (have) std::memcpy(block.data(), data + at, have);
        at += have;

        tally.answer(block.data(), n);
        if (first && sadr) container = announced(block);
        if (dfu_append_upload_block(null_fd(), block.data(), n, &received) != 0) std::abort();
        if (sadr && (tally.expected() < 4096 || tally.expected() > INT32_MAX)) std::abort();
        if (tally.done(n, xfer_size, received)) {
            if (n == xfer_size && (tally.expected() == 0 || received < tally.expected())) std::abort();
            ended = true;
            break;
        }
        if (n < xfer_size) std::abort();  // a short block always ends the loop
    }
    if (!ended) return 0;

    const int result = tally.finish(0, received);
    if (result != 0 && result != LIBUSB_ERROR_IO) std::abort();
    if (result == 0 && ((received == 0 && !sadr) || received < (sadr ? container : expected_size)))
        std::abort();
    if (tally.finish(LIBUSB_ERROR_PIPE, received) != LIBUSB_ERROR_PIPE) std::abort();
    return 0;
}
