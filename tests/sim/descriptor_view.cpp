/*
 * Reads device identifiers and interface descriptors from raw descriptor bytes. Each read is
 * checked against the span's length first, so short or malformed input yields nullopt or fewer
 * interfaces.
 */
#include "sim/descriptor_view.h"

namespace sim {

std::optional<DeviceIds> device_ids(std::span<const uint8_t> d) {
    if (d.size() < 18) return std::nullopt;
    DeviceIds ids;
    ids.cls = d[4];
    ids.bMaxPacketSize0 = d[7];
    // Multi-byte fields are little-endian: bytes 0x34, 0x12 give 0x1234.
    ids.vid = static_cast<uint16_t>(d[8] | d[9] << 8);
    ids.pid = static_cast<uint16_t>(d[10] | d[11] << 8);
    ids.bcdDevice = static_cast<uint16_t>(d[12] | d[13] << 8);
    ids.bNumConfigurations = d[17];
    return ids;
}

std::vector<InterfaceView> interfaces_of(std::span<const uint8_t> c) {
    std::vector<InterfaceView> out;
    size_t pos = 0;
    // Walks descriptors by their bLength. A length below 2 would never advance, so it ends the
    // walk, as does a descriptor running past the end. Only interface descriptors (type 0x04) at
    // least 9 bytes long are reported.
    while (pos + 2 <= c.size()) {
        const uint8_t len = c[pos];
        if (len < 2 || pos + len > c.size()) break;
        if (c[pos + 1] == 0x04 && len >= 9) {
            InterfaceView v;
            v.number = c[pos + 2];
            v.alternate = c[pos + 3];
            v.cls = c[pos + 5];
            v.subclass = c[pos + 6];
            v.protocol = c[pos + 7];
            v.iInterface = c[pos + 8];
            out.push_back(v);
        }
        pos += len;
    }
    return out;
}

}  // namespace sim
