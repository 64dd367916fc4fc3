/*
 * Decodes USB descriptor bytes. It walks descriptor lists for one type, unpacks the DFU functional
 * descriptor, and fetches a string in two control transfers: first the LANGID list, then the
 * string in the first language, with the decode helpers checking each answer. It also writes the
 * device descriptor back out as wire bytes.
 */
#include "usb/usb_descriptors.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/results.h"

DfuFunctionalDescriptor parse_functional_descriptor(const uint8_t* raw, int n) {
    uint8_t b[USB_DT_DFU_SIZE] = {};
    // Example: n = 7 with a length byte of 9 copies 7 bytes and leaves b[7] and b[8] zero, giving
    // bLength 7 and bcdDFUVersion 0. A null raw or n ≤ 0 leaves every field zero.
    n = std::clamp(n, 0, USB_DT_DFU_SIZE);
    if (raw && n > 0) std::memcpy(b, raw, n);
    DfuFunctionalDescriptor d;
    d.bLength = static_cast<uint8_t>(std::min<int>(b[0], n));
    d.bDescriptorType = b[1];
    d.bmAttributes = b[2];
    d.wDetachTimeOut = static_cast<uint16_t>(b[3] | (b[4] << 8));
    d.wTransferSize = static_cast<uint16_t>(b[5] | (b[6] << 8));
    d.bcdDFUVersion = static_cast<uint16_t>(b[7] | (b[8] << 8));
    return d;
}

int find_descriptor(const uint8_t* list, int list_len, uint8_t desc_type, uint8_t (&out)[9],
                    DFU_LogCallback log) {
    if (!list || list_len < 2) return kDfuErrDescriptor;
    int p = 0;
    while (p + 1 < list_len) {
        int desclen = list[p];
        // A zero length byte would never advance p, so it ends the walk as an error.
        if (desclen == 0) {
            DFU_LOG(log, "Invalid descriptor list");
            return kDfuErrDescriptor;
        }
        if (list[p + 1] == desc_type) {
            // The copy is cut to 9 bytes and to what is left of the list. E.g. a 5-byte descriptor
            // followed by the target, in a 12-byte list, gives p = 5 and copies min(9, 9, 7) = 7
            // bytes.
            int n = std::min({desclen, USB_DT_DFU_SIZE, list_len - p});
            std::memcpy(out, list + p, n);
            return n;
        }
        // A length that runs past the end moves p beyond list_len and ends the loop with no match.
        p += desclen;
    }
    return kDfuErrDescriptor;
}

int decode_langid_answer(std::span<const uint8_t> answer, DFU_LogCallback log) {
    if (answer.size() < 4 || answer[0] < 4 || answer[1] != LIBUSB_DT_STRING) {
        DFU_LOG_AS(log, "get_utf8_string_descriptor", "Broken LANGID string descriptor");
        return kDfuErrDescriptor;
    }
    // The first language id sits little-endian in bytes 2 and 3.
    return answer[2] | (answer[3] << 8);
}

int decode_string_answer(std::span<const uint8_t> answer, uint8_t desc_index, uint8_t* out, int size,
                         DFU_LogCallback log) {
    // Caps the count at 255 bytes, the size of get_utf8_string_descriptor's buffer, for any
    // caller.
    const int r = static_cast<int>(std::min<size_t>(answer.size(), 255));
    if (r < 2 || answer[0] < 2) {
        DFU_LOG_AS(log, "get_utf8_string_descriptor", "String descriptor %d too short", desc_index);
        return kDfuErrDescriptor;
    }
    if (answer[1] != LIBUSB_DT_STRING) {
        DFU_LOG_AS(log, "get_utf8_string_descriptor", "Malformed string descriptor %d, type = 0x%02x",
                   desc_index, answer[1]);
        return kDfuErrDescriptor;
    }
    int length = answer[0];
    // Example: a length byte of 20 with only 12 bytes received is patched to 12, so at most 10
    // text bytes are copied.
    if (length > r) {
        DFU_LOG_AS(log, "get_utf8_string_descriptor",
                   "Patching string descriptor %d length (was %d, received %d)", desc_index, length, r);
        length = r;
    }
    // max(0, ...) turns a non-positive size into a count of zero.
    int n = std::max(0, std::min(size, length - 2));
    if (n > 0) std::memcpy(out, answer.data() + 2, n);
    return n;
}

int get_utf8_string_descriptor(libusb_device_handle* devh, uint8_t desc_index, uint8_t* out, int size,
                               DFU_LogCallback log) {
    constexpr uint8_t kIn = LIBUSB_ENDPOINT_IN;
    uint8_t tbuf[255];

    // String index 0 answers with the LANGID list.
    int r = libusb_control_transfer(devh, kIn, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_STRING << 8, 0, tbuf,
                                    sizeof tbuf, 1000);
    if (r < 0) {
        DFU_LOG(log, "Failed to retrieve language identifiers");
        return r;
    }
    const int langid = decode_langid_answer(std::span<const uint8_t>(tbuf, static_cast<size_t>(r)), log);
    if (langid < 0) return langid;

    r = libusb_control_transfer(devh, kIn, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                (LIBUSB_DT_STRING << 8) | desc_index, static_cast<uint16_t>(langid), tbuf,
                                sizeof tbuf, 1000);
    if (r < 0) {
        DFU_LOG(log, "Failed to retrieve string descriptor %d", desc_index);
        return r;
    }
    return decode_string_answer(std::span<const uint8_t>(tbuf, static_cast<size_t>(r)), desc_index, out, size,
                                log);
}

int read_device_descriptor_bytes(libusb_device* dev, uint8_t* out) {
    libusb_device_descriptor d{};
    const int r = libusb_get_device_descriptor(dev, &d);
    if (r != 0) return r;
    // Multibyte fields are split low byte first, as they travel on the wire.
    const uint8_t bytes[LIBUSB_DT_DEVICE_SIZE] = {
        d.bLength,
        d.bDescriptorType,
        static_cast<uint8_t>(d.bcdUSB),
        static_cast<uint8_t>(d.bcdUSB >> 8),
        d.bDeviceClass,
        d.bDeviceSubClass,
        d.bDeviceProtocol,
        d.bMaxPacketSize0,
        static_cast<uint8_t>(d.idVendor),
        static_cast<uint8_t>(d.idVendor >> 8),
        static_cast<uint8_t>(d.idProduct),
        static_cast<uint8_t>(d.idProduct >> 8),
        static_cast<uint8_t>(d.bcdDevice),
        static_cast<uint8_t>(d.bcdDevice >> 8),
        d.iManufacturer,
        d.iProduct,
        d.iSerialNumber,
        d.bNumConfigurations,
    };
    std::memcpy(out, bytes, sizeof bytes);
    return 0;
}
