/*
 * Serialises descriptor field structs into the exact bytes of USB device, configuration, string,
 * language-id and DFU functional descriptors, all multi-byte fields little-endian. Lengths and
 * counts are derived from the contents rather than taken from the caller.
 */
#include "sim/descriptors.h"

#include <algorithm>
#include <set>

#include "system/utf.h"

namespace sim::desc {

namespace {

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

}  // namespace

std::vector<uint8_t> device(const DeviceFields& f) {
    std::vector<uint8_t> v{18, kDevice};
    put16(v, f.bcdUSB);
    v.push_back(f.bDeviceClass);
    v.push_back(f.bDeviceSubClass);
    v.push_back(f.bDeviceProtocol);
    v.push_back(f.bMaxPacketSize0);
    put16(v, f.idVendor);
    put16(v, f.idProduct);
    put16(v, f.bcdDevice);
    v.push_back(f.iManufacturer);
    v.push_back(f.iProduct);
    v.push_back(f.iSerialNumber);
    v.push_back(f.bNumConfigurations);
    return v;
}

// The body is built first because wTotalLength must cover it. Each interface descriptor gets its
// own endpoint count, followed by its extra bytes and then its endpoints.
std::vector<uint8_t> configuration(const ConfigurationFields& f) {
    std::vector<uint8_t> body;
    std::set<uint8_t> numbers;
    for (const auto& i : f.interfaces) {
        numbers.insert(i.bInterfaceNumber);
        body.insert(body.end(), {9, kInterface, i.bInterfaceNumber, i.bAlternateSetting,
                                 static_cast<uint8_t>(i.endpoints.size()), i.bInterfaceClass,
                                 i.bInterfaceSubClass, i.bInterfaceProtocol, i.iInterface});
        body.insert(body.end(), i.extra.begin(), i.extra.end());
        for (const auto& e : i.endpoints) {
            body.insert(body.end(), {7, kEndpoint, e.bEndpointAddress, e.bmAttributes});
            put16(body, e.wMaxPacketSize);
            body.push_back(e.bInterval);
        }
    }
    std::vector<uint8_t> v{9, kConfiguration};
    const size_t total = 9 + f.extra.size() + body.size();
    // A total above 0xFFFF is clamped to fit the 16-bit field.
    put16(v, static_cast<uint16_t>(std::min<size_t>(total, 0xFFFF)));
    // Counts distinct interface numbers, so alternate settings are counted once: interfaces 0 alt
    // 0, 0 alt 1 and 1 alt 0 give 2.
    v.push_back(static_cast<uint8_t>(numbers.size()));
    v.push_back(f.bConfigurationValue);
    v.push_back(f.iConfiguration);
    v.push_back(f.bmAttributes);
    v.push_back(f.bMaxPower);
    v.insert(v.end(), f.extra.begin(), f.extra.end());
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> string(std::string_view utf8) {
    std::u16string u = zelm::sys::utf8_to_utf16(utf8);
    // bLength is one byte, so at most 126 UTF-16 units fit, giving a length of 2 + 252 = 254.
    const size_t max_units = (255 - 2) / 2;
    if (u.size() > max_units) {
        u.resize(max_units);
        // Do not end on the first half of a surrogate pair.
        if (!u.empty() && u.back() >= 0xD800 && u.back() < 0xDC00) u.pop_back();
    }
    std::vector<uint8_t> v{static_cast<uint8_t>(2 + 2 * u.size()), kString};
    for (char16_t c : u) put16(v, static_cast<uint16_t>(c));
    return v;
}

std::vector<uint8_t> langids(std::span<const uint16_t> ids) {
    // Capped at 126 ids for the same one-byte bLength.
    const size_t n = std::min<size_t>(ids.size(), 126);
    std::vector<uint8_t> v{static_cast<uint8_t>(2 + 2 * n), kString};
    for (size_t i = 0; i < n; ++i) put16(v, ids[i]);
    return v;
}

std::vector<uint8_t> dfu_functional(const DfuFunctionalFields& f) {
    std::vector<uint8_t> v{f.bLength, kDfuFunctional, f.bmAttributes};
    put16(v, f.wDetachTimeOut);
    put16(v, f.wTransferSize);
    put16(v, f.bcdDFUVersion);
    // A bLength below 9 drops trailing fields: 7 keeps through wTransferSize, 5 through
    // wDetachTimeOut.
    v.resize(std::min<size_t>(f.bLength, v.size()));
    return v;
}

}  // namespace sim::desc
