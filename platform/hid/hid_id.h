// The HID_ID property of a hidraw node's parent, as the kernel writes it.
#pragma once

#include "hid/hid.h"

namespace zelm::hid {

// "BBBB:VVVVVVVV:PPPPPPPP": three hexadecimal fields of at most 16 bits'
// value each, nothing else. Fills bus type, vendor and product of `info`
// and returns true; false (info unchanged) for a null or malformed text.
bool parse_hid_id(const char* text, DeviceInfo& info);

}  // namespace zelm::hid
