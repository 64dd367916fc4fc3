// A USB device for the library's request loops whose answers come from the
// fuzz input: usb_script_link.cpp defines libusb_control_transfer,
// libusb_reset_device, libusb_close and the interface claims of the
// preparation in the fuzz program, where they take the place of libusb's own
// for the library linked in statically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbfuzz {

// One request as the library made it, and what it got.
struct Request {
    uint8_t type = 0;  // bmRequestType
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t length = 0;
    std::vector<uint8_t> out;     // the bytes of an OUT request
    std::vector<uint8_t> answer;  // the bytes an IN request got
    int result = 0;
};

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<Request> requests;
    std::vector<int> errors;  // every error result handed out
    int resets = 0;
};

// The script the stand-in reads; the target sets it for each input.
Script& script();

// A handle that is no libusb handle: only the stand-ins see it.
void* fake_handle();

}  // namespace usbfuzz
