// The camera protocol's decoders with arbitrary bytes: answers as the
// library reads them (the first byte picks the data length it expects) and
// command blocks as the simulated camera reads them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "camera/camera_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const std::span<const uint8_t> bytes(data + 3, size - 3);
    std::vector<uint8_t> out(static_cast<size_t>(data[0]) * 17);
    (void)camproto::decode_answer(bytes, data[1], data[2], out);
    (void)camproto::decode_answer_header(bytes);
    if (auto command = camproto::decode_command(bytes)) {
        (void)camproto::encode_command(*command);
    }
    return 0;
}
