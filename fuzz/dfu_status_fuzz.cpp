// DFU_GETSTATUS answers as the transfer loops poll them: each answer is
// decoded, named, and its poll timeout waited through the loops' bound on a
// virtual clock.
//
// Input: a byte whose bit 0 sets the poll-timeout quirk, then answers, each
// a byte (bits 0-2: bytes received, 0 to 6, 7 a failed transfer; bits 3-7:
// how often the device repeats the answer, times 64) and up to 6 bytes.
//
// Checks: an answer of other than 6 bytes leaves errUNKNOWN / dfuERROR and
// no wait; a whole one gives its fields and a wait below 2^24 ms (5 ms under
// the quirk); every state and status has a name; the bound never lets the
// waits pass the busy budget nor more zero waits in a row than it allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "system/system.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"
#include "usb/quirks.h"

namespace {

// Virtual time that a sleep advances at once.
class FastClock final : public zelm::sys::Clock {
public:
    uint64_t now_ms() override { return now_; }
    void sleep_ms(uint32_t ms) override {
        now_ += ms;
        slept_ += ms;
    }
    uint64_t slept_ms() const { return slept_; }

private:
    uint64_t now_ = 1000;
    uint64_t slept_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint16_t quirks = (data[0] & 1) ? QUIRK_POLLTIMEOUT : 0;
    auto clock = std::make_shared<FastClock>();
    zelm::sys::ScopedClock scoped(clock);
    PollBound bound;
    unsigned zero_run = 0;

    for (size_t at = 1; at < size;) {
        const uint8_t head = data[at++];
        const int received = head & 7;
        const unsigned repeats = 1 + (head >> 3) * 64u;
        const size_t n = received == 7 ? 0 : std::min<size_t>(static_cast<size_t>(received), size - at);
        std::span<const uint8_t> answer(data + at, n);
        at += n;

        DfuStatus status;
        std::memset(&status, 0x5A, sizeof status);
        dfu_decode_status(answer, quirks, &status);
        if (answer.size() == 6) {
            const uint32_t wait = uint32_t(answer[1]) | uint32_t(answer[2]) << 8 | uint32_t(answer[3]) << 16;
            if (status.bStatus != answer[0] || status.bState != answer[4] || status.iString != answer[5] ||
                status.bwPollTimeout != (quirks ? DEFAULT_POLLTIMEOUT : wait) ||
                status.bwPollTimeout > 0xFFFFFF)
                std::abort();
        } else if (status.bStatus != DFU_STATUS_errUNKNOWN || status.bState != DFU_STATE_dfuERROR ||
                   status.bwPollTimeout != 0 || status.iString != 0) {
            std::abort();
        }
        if (!dfu_state_to_string(status.bState) || !dfu_status_to_string(status.bStatus)) std::abort();
        if ((status.bState > 10) != (std::strcmp(dfu_state_to_string(status.bState), "UNKNOWN") == 0) ||
            (status.bStatus > 15) != (std::strcmp(dfu_status_to_string(status.bStatus), "INVALID") == 0))
            std::abort();

        for (unsigned i = 0; i < repeats; ++i) {
            if (!bound.wait(status.bwPollTimeout)) {
                if (clock->slept_ms() > kDfuBusyBudgetMs) std::abort();
                return 0;
            }
            zero_run = status.bwPollTimeout == 0 ? zero_run + 1 : 0;
            if (zero_run > kDfuMaxInstantPolls || clock->slept_ms() > kDfuBusyBudgetMs) std::abort();
        }
    }
    return 0;
}
