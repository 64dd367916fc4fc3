// The scripted device of usb_script.h. Each request takes one answer byte
// (the top two bits pick its kind), and more bytes for the fields it needs:
//   00  as asked: OUT and UPLOAD take/give all bytes (UPLOAD bytes from the
//       input), GETSTATUS answers status OK, state (low 4 bits) % 11, no wait
//   01  GETSTATUS: status, state and a wait of up to 255 ms from the next
//       bytes; OUT and UPLOAD: a short count, the next byte modulo what was
//       asked
//   10  a short GETSTATUS answer (low bits % 6 bytes); OUT and UPLOAD: 0
//   11  the libusb error -(low 4 bits % 12 + 1)
// Once the input is spent every request stalls (LIBUSB_ERROR_PIPE).
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

#include "usb_script.h"

namespace usbfuzz {

Script& script() {
    static Script s;
    return s;
}

void* fake_handle() {
    static char handle;
    return &handle;
}

}  // namespace usbfuzz

namespace {

uint8_t next(usbfuzz::Script& s) { return s.at < s.size ? s.data[s.at++] : 0; }

int fail(usbfuzz::Script& s, int error) {
    s.errors.push_back(error);
    return error;
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t type, uint8_t request, uint16_t value,
                                        uint16_t, unsigned char* data, uint16_t length, unsigned int) {
    usbfuzz::Script& s = usbfuzz::script();
    usbfuzz::Request r{type, request, value, length, {}, {}, 0};
    const bool in = type & 0x80;
    if (!in && length) r.out.assign(data, data + length);
    int result = 0;
    if (s.at >= s.size) {
        result = fail(s, LIBUSB_ERROR_PIPE);
    } else {
        const uint8_t c = next(s);
        const bool status = in && request == 3;
        switch (c >> 6) {
            case 0:
                if (status) {
                    r.answer = {0, 0, 0, 0, static_cast<uint8_t>((c & 15) % 11), 0};
                } else if (in) {
                    for (uint16_t i = 0; i < length; ++i) r.answer.push_back(next(s));
                }
                result = in ? static_cast<int>(r.answer.size()) : length;
                break;
            case 1:
                if (status) {
                    r.answer = {static_cast<uint8_t>(next(s) % 16), next(s), 0, 0,
                                static_cast<uint8_t>(next(s) % 11), 0};
                    result = 6;
                } else {
                    const int n = length ? next(s) % length : 0;
                    if (in)
                        for (int i = 0; i < n; ++i) r.answer.push_back(next(s));
                    result = n;
                }
                break;
            case 2:
                if (status) r.answer.assign(static_cast<size_t>((c & 63) % 6), 0);
                result = static_cast<int>(r.answer.size());
                break;
            default:
                result = fail(s, -((c & 15) % 12 + 1));
                break;
        }
    }
    if (in && result > 0) std::memcpy(data, r.answer.data(), std::min<size_t>(r.answer.size(), length));
    r.result = result;
    s.requests.push_back(std::move(r));
    return result;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle*) {
    ++usbfuzz::script().resets;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle*) {}

// The preparation's interface calls: taken as asked; no configuration
// descriptor (one alternate setting).
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle*, int, int) { return 0; }
int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device*, uint8_t, libusb_config_descriptor**) {
    return LIBUSB_ERROR_NOT_FOUND;
}

}  // extern "C"
