// Configuration descriptors as probing reads them: the DFU interfaces, the
// functional descriptor in the configuration's or an alternate setting's
// extra bytes, the DFU version its length means and each alternate
// setting's mode.
//
// Input: vendor and product id (2 bytes each, little-endian), then a
// configuration descriptor as a device sends it. It is split as libusb
// does: descriptors before the first interface are the configuration's
// extra bytes, those after an interface descriptor (endpoints aside) its
// extra bytes, and interface descriptors of one number are the alternate
// settings of one interface. Every extra list lies in a heap block of
// exactly its size.
//
// Checks: a functional descriptor is at most 9 bytes, of type 0x21, and
// taken from the extra bytes it was searched in; the settled DFU version is
// the descriptor's own for 9 bytes or more and 1.0 otherwise (transfer size
// 0 unless the descriptor has exactly 7 bytes); protocol 2 is always DFU mode.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "usb/probe.h"
#include "usb/usb_descriptors.h"

namespace {

void sink(const char*) {}

struct Extra {
    std::unique_ptr<uint8_t[]> bytes;
    int length = 0;
};

Extra make_extra(const std::vector<uint8_t>& v) {
    Extra e;
    e.bytes = std::make_unique<uint8_t[]>(v.empty() ? 1 : v.size());
    std::copy(v.begin(), v.end(), e.bytes.get());
    e.length = static_cast<int>(v.size());
    return e;
}

// A configuration as libusb hands it to the prober.
struct Configuration {
    libusb_config_descriptor cfg{};
    std::vector<std::vector<libusb_interface_descriptor>> alts;
    std::vector<libusb_interface> interfaces;
    std::vector<Extra> extras;  // extras[0]: the configuration's
};

bool build(const uint8_t* p, size_t n, Configuration& c) {
    if (n < 9 || p[1] != LIBUSB_DT_CONFIG) return false;
    c.cfg.bLength = p[0];
    c.cfg.bDescriptorType = p[1];
    c.cfg.wTotalLength = static_cast<uint16_t>(p[2] | p[3] << 8);
    c.cfg.bConfigurationValue = p[5];
    c.cfg.iConfiguration = p[6];
    c.cfg.bmAttributes = p[7];
    c.cfg.MaxPower = p[8];

    std::vector<std::vector<uint8_t>> lists(1);    // per extra owner
    std::vector<std::pair<size_t, size_t>> owner;  // (interface, alt) of lists[1..]
    size_t at = std::min<size_t>(std::max<size_t>(p[0], 2), n);
    while (at + 2 <= n) {
        const size_t length = p[at];
        if (length < 2 || at + length > n) break;
        const uint8_t type = p[at + 1];
        if (type == LIBUSB_DT_INTERFACE && length >= 9) {
            libusb_interface_descriptor alt{};
            alt.bLength = p[at];
            alt.bDescriptorType = type;
            alt.bInterfaceNumber = p[at + 2];
            alt.bAlternateSetting = p[at + 3];
            alt.bInterfaceClass = p[at + 5];
            alt.bInterfaceSubClass = p[at + 6];
            alt.bInterfaceProtocol = p[at + 7];
            alt.iInterface = p[at + 8];
            if (c.alts.empty() || c.alts.back().front().bInterfaceNumber != alt.bInterfaceNumber)
                c.alts.emplace_back();
            c.alts.back().push_back(alt);
            lists.emplace_back();
            owner.emplace_back(c.alts.size() - 1, c.alts.back().size() - 1);
        } else if (type != LIBUSB_DT_ENDPOINT) {
            lists.back().insert(lists.back().end(), p + at, p + at + length);
        }
        at += length;
    }
    if (c.alts.size() > 32) return false;
    for (const auto& l : lists) c.extras.push_back(make_extra(l));
    for (size_t k = 0; k < owner.size(); ++k) {
        libusb_interface_descriptor& alt = c.alts[owner[k].first][owner[k].second];
        alt.extra = c.extras[k + 1].bytes.get();
        alt.extra_length = c.extras[k + 1].length;
    }
    for (const auto& a : c.alts) c.interfaces.push_back({a.data(), static_cast<int>(a.size())});
    c.cfg.bNumInterfaces = static_cast<uint8_t>(c.interfaces.size());
    c.cfg.interface = c.interfaces.data();
    c.cfg.extra = c.extras[0].bytes.get();
    c.cfg.extra_length = c.extras[0].length;
    return true;
}

bool inside(const uint8_t* raw, int n, const unsigned char* extra, int length) {
    return length > 0 && std::search(extra, extra + length, raw, raw + n) != extra + length;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Probing prints its version warnings to standard output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t vendor = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t product = static_cast<uint16_t>(data[2] | data[3] << 8);
    Configuration c;
    if (!build(data + 4, size - 4, c)) return 0;
    const libusb_config_descriptor& cfg = c.cfg;

    const bool has_dfu = has_dfu_interface(cfg);
    uint8_t raw[USB_DT_DFU_SIZE] = {};
    const int n = find_functional_descriptor(cfg, raw, sink);
    if (n > USB_DT_DFU_SIZE || n == 0) std::abort();
    if (n > 0) {
        bool found = inside(raw, n, cfg.extra, cfg.extra_length);
        for (const auto& intf : c.alts)
            for (const auto& alt : intf)
                found = found || (is_dfu_interface(alt) && inside(raw, n, alt.extra, alt.extra_length));
        if (!found || (n >= 2 && raw[1] != USB_DT_DFU)) std::abort();
    }
    if (!has_dfu) return 0;

    DfuFunctionalDescriptor read;
    read.bLength = 7;  // none found: probing takes a 7-byte descriptor
    if (n > 0) read = parse_functional_descriptor(raw, n);
    if (read.bLength > n && n > 0) std::abort();
    const DfuFunctionalDescriptor func = settle_dfu_version(read, sink);
    if (read.bLength >= USB_DT_DFU_SIZE) {
        if (func.bcdDFUVersion != read.bcdDFUVersion || func.wTransferSize != read.wTransferSize)
            std::abort();
    } else if (func.bcdDFUVersion != 0x0100 ||
               func.wTransferSize != (read.bLength == 7 ? read.wTransferSize : 0)) {
        std::abort();
    }

    for (int i = 0; i < cfg.bNumInterfaces; ++i) {
        for (int a = 0; a < cfg.interface[i].num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = cfg.interface[i].altsetting[a];
            if (!is_dfu_interface(alt)) continue;
            const bool dfu = dfu_mode_of(alt, func.bcdDFUVersion, vendor, product, cfg.bNumInterfaces);
            if (alt.bInterfaceProtocol == 2 && !dfu) std::abort();
        }
    }
    return 0;
}
