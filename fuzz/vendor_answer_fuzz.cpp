// The camera's vendor answers: the device-information block, the key of the
// handshake it selects, and a message FIFO read.
//
// Input: the information block's length (a byte, at most 40) and bytes, two
// key bytes, then the FIFO answer (at most 256 bytes). Each answer lies in a
// heap block of exactly its size.
//
// Checks: the capability word holds only the four known bits, each set
// exactly when its code stands among the counted codes inside the block;
// the handshake follows the capabilities and its token gives the seed back
// with the key; a FIFO message is the received text up to its first NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vendor/message_polling.h"
#include "vendor/vendor_requests.h"
#include "vendor/vendor_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t block_size = std::min<size_t>(std::min<size_t>(data[0], 40), size - 1);
    const std::vector<uint8_t> block(data + 1, data + 1 + block_size);
    size_t at = 1 + block_size;

    const uint32_t caps = qvit_capabilities_from_block(block.data(), static_cast<int>(block.size()));
    if (caps & ~(QVIT_CAP_KEY80 | QVIT_CAP_KEY81 | QVIT_CAP_FIFO | QVIT_CAP_SYM)) std::abort();
    // Which codes the block holds among those it counts.
    uint32_t expected = 0;
    if (block.size() > static_cast<size_t>(vendor::kDevInfoCodeCount)) {
        const size_t count = std::min<size_t>(block[vendor::kDevInfoCodeCount], vendor::kDevInfoMaxCodes);
        for (size_t i = 0; i < count && vendor::kDevInfoCodes + i < block.size(); ++i) {
            const uint8_t code = block[vendor::kDevInfoCodes + i];
            expected |= code == vendor::kCode80   ? QVIT_CAP_KEY80
                        : code == vendor::kCode81 ? QVIT_CAP_KEY81
                        : code == vendor::kCodeC0 ? QVIT_CAP_FIFO
                        : code == vendor::kCodeC1 ? QVIT_CAP_SYM
                                                  : 0;
        }
    }
    if (caps != expected) std::abort();

    const auto handshake = qvit_handshake_for(caps);
    if (handshake.has_value() != ((caps & (QVIT_CAP_KEY80 | QVIT_CAP_KEY81 | QVIT_CAP_FIFO)) != 0))
        std::abort();
    if (handshake && (caps & QVIT_CAP_KEY80) && handshake->selector != vendor::kSelectorKey80) std::abort();
    if (handshake && at + 2 <= size) {
        const uint8_t token = qvit_token(handshake->seed, data[at], data[at + 1]);
        if (qvit_token(token, data[at], data[at + 1]) != handshake->seed) std::abort();
        at += 2;
    }

    const std::vector<uint8_t> fifo(data + std::min(at, size), data + std::min(size, at + 256));
    const std::string message = qvit_fifo_message(fifo.data(), static_cast<int>(fifo.size()));
    if (message.size() > fifo.size() || message.find('\0') != std::string::npos ||
        (!message.empty() && std::memcmp(message.data(), fifo.data(), message.size()) != 0) ||
        (message.size() < fifo.size() && fifo[message.size()] != 0))
        std::abort();
    return 0;
}
