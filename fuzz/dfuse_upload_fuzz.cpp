// The DfuSe upload loop against a device whose answers come from the input:
// block numbers, request sizes, short, over-long and failed answers, when
// the loop ends and what it reports. The blocks go to /dev/null.
//
// Input: a control byte (bit 0: once the input is spent the device answers
// in full up to 16 MiB in all, then stalls, else it stalls at once; bit 1:
// the file cannot be written), the transfer size (little-endian u16, 0
// counts as 1) and the upload length (little-endian u32), then answers, one
// record each by its top two bits: 00 the request in full, (low 6 bits + 1)
// times; 01 a short answer, the next byte modulo the size asked for; 10 a
// count of (low 6 bits + 1) past the size asked for (the device fills only
// what was asked); 11 the libusb error -(low 4 bits modulo 12 + 1).
//
// Checks: blocks are numbered 2, 3, ... and never wrap; each request asks
// for min(transfer size, bytes left) into the transfer buffer; an answer
// longer than asked for is refused and never stored; progress never
// reports more done than its total; a success has received something,
// never more than the length, and ended on a short answer or with the whole
// length in; a failure is the device's error, or the loop's own for a file
// that cannot be written, nothing received, a total past INT32_MAX or block
// numbers used up with bytes still due.
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "dfuse/dfuse_upload_blocks.h"

namespace {

int null_fd(bool writable) {
    static const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return writable ? out : in;
}

struct Progress {
    int64_t done = 0;
    int64_t total = 1;
} g_progress;

void on_progress(uint32_t, const char*, int64_t done, int64_t total) {
    if (total < 1 || done > total || done < 0) std::abort();
    g_progress = {done, total};
}

DFU_Context& context() {
    static DFU_Context* ctx = [] {
        static DFU_Context c;
        c.progress_callback = on_progress;
        return &c;
    }();
    return *ctx;
}

// Keeps each run short: block numbers run out within it for transfer sizes
// up to 256.
constexpr int64_t kFullAnswersUpTo = int64_t{1} << 24;

enum class Kind { full, short_answer, over_long, error };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const bool answers_forever = data[0] & 1;
    const bool writable = !(data[0] & 2);
    const int32_t xfer_size = std::max(1, data[1] | data[2] << 8);
    const uint32_t length =
        uint32_t(data[3]) | uint32_t(data[4]) << 8 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 24;
    std::vector<uint8_t> buf(static_cast<size_t>(xfer_size));

    size_t at = 7;
    unsigned repeat = 0;  // full answers still due from the current record
    int64_t stored = 0;   // what the loop must have stored after the answers so far
    int64_t calls = 0;
    Kind last = Kind::full;
    int last_error = 0;
    bool short_end = false;
    bool past_limit = false;
    const DfuseUploadRequest device = [&](uint16_t block, uint8_t* into, uint16_t want) -> int {
        if (block != 2 + calls || ++calls > UINT16_MAX - 1) std::abort();  // consecutive, never wrapping
        if (into != buf.data() || want < 1 || want != std::min<int64_t>(xfer_size, length - stored))
            std::abort();
        into[0] = into[want - 1] = 0xA5;  // the device writes no more than was asked for

        int n = want;
        last = Kind::full;
        if (repeat > 0) {
            --repeat;
        } else if (at < size) {
            const uint8_t c = data[at++];
            switch (c >> 6) {
                case 0:
                    repeat = c & 63;
                    break;
                case 1:
                    last = Kind::short_answer;
                    n = at < size ? data[at++] % want : 0;
                    break;
                case 2:
                    last = Kind::over_long;
                    n = want + 1 + (c & 63);
                    break;
                default:
                    last = Kind::error;
                    n = last_error = -((c & 15) % 12 + 1);
                    break;
            }
        } else if (!answers_forever || stored >= kFullAnswersUpTo) {
            last = Kind::error;
            n = last_error = LIBUSB_ERROR_PIPE;
        }
        if (last == Kind::full || last == Kind::short_answer) {
            past_limit = stored + n > INT32_MAX;
            if (!past_limit && writable) stored += n;
            short_end = n < want;
        }
        return n;
    };

    g_progress = {};
    int64_t received = 0;
    const int result =
        dfuse_upload_blocks(&context(), device, buf.data(), xfer_size, length, null_fd(writable), &received);

    if (received != stored || received > length || received > INT32_MAX) std::abort();
    if (g_progress.done != received) std::abort();
    if (result == 0) {
        if (received == 0 || !(short_end || received == length)) std::abort();
        return 0;
    }
    switch (last) {
        case Kind::error:
            if (result != last_error) std::abort();
            break;
        case Kind::over_long:
            if (result != LIBUSB_ERROR_OVERFLOW) std::abort();
            break;
        default:
            if (!writable || received == 0) {
                if (result != LIBUSB_ERROR_IO && !(result == LIBUSB_ERROR_OVERFLOW && past_limit))
                    std::abort();
            } else if (result != LIBUSB_ERROR_OVERFLOW) {
                std::abort();
            } else if (!past_limit && !(calls == UINT16_MAX - 1 && !short_end && received < length)) {
                std::abort();  // an overflow is the total's limit or the block numbers used up
            }
            break;
    }
    return 0;
}
