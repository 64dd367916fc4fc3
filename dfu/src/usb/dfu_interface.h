// A found DFU interface and the DFU_GETSTATUS answer.
#pragma once

#include <cstdint>
#include <string>

#include "usb/usb_handles.h"

// The DFU functional descriptor (type 0x21); on the wire 9 bytes,
// little-endian (parse_functional_descriptor reads them).
struct DfuFunctionalDescriptor {
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint8_t bmAttributes = 0;
    uint16_t wDetachTimeOut = 0;
    uint16_t wTransferSize = 0;
    uint16_t bcdDFUVersion = 0;
};

constexpr uint8_t USB_DT_DFU = 0x21;
constexpr int USB_DT_DFU_SIZE = 9;

// bmAttributes bits
constexpr uint8_t USB_DFU_CAN_DOWNLOAD = 0x01;
constexpr uint8_t USB_DFU_CAN_UPLOAD = 0x02;
constexpr uint8_t USB_DFU_MANIFEST_TOL = 0x04;
constexpr uint8_t USB_DFU_WILL_DETACH = 0x08;

// Builds the descriptor from the first n bytes of raw (little-endian
// fields); fields beyond n stay zero and bLength is cut to n.
DfuFunctionalDescriptor parse_functional_descriptor(const uint8_t* raw, int n);

// DfuInterface::flags
constexpr uint8_t DFU_IFF_DFU = 0x01;  // the interface is in DFU mode

struct DfuInterface {
    DfuFunctionalDescriptor func_dfu{};
    uint16_t quirks = 0;
    uint16_t bus = 0;
    uint16_t port = 0;    // the device's port on its parent hub
    uint16_t devnum = 0;  // the device's address on the bus
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcdDevice = 0;
    uint8_t configuration = 0;  // bConfigurationValue
    uint8_t interface = 0;      // bInterfaceNumber
    uint8_t altsetting = 0;     // bAlternateSetting
    uint8_t flags = 0;          // DFU_IFF_*
    uint8_t bMaxPacketSize0 = 0;
    uint8_t companion_port = 0;  // 0: unknown
    std::string alt_name;        // the alternate setting's name, or "UNKNOWN"
    std::string serial_name;     // the device's serial number, or "UNKNOWN"
    UsbDeviceRef dev;
    UsbDeviceHandle dev_handle;  // empty after probing

    bool in_dfu_mode() const { return (flags & DFU_IFF_DFU) != 0; }
};

// The answer of DFU_GETSTATUS.
struct DfuStatus {
    uint8_t bStatus = 0;
    uint32_t bwPollTimeout = 0;  // 24-bit milliseconds
    uint8_t bState = 0;
    uint8_t iString = 0;
};

// DFU states
enum : uint8_t {
    DFU_STATE_appIDLE = 0,
    DFU_STATE_appDETACH = 1,
    DFU_STATE_dfuIDLE = 2,
    DFU_STATE_dfuDNLOAD_SYNC = 3,
    DFU_STATE_dfuDNBUSY = 4,
    DFU_STATE_dfuDNLOAD_IDLE = 5,
    DFU_STATE_dfuMANIFEST_SYNC = 6,
    DFU_STATE_dfuMANIFEST = 7,
    DFU_STATE_dfuMANIFEST_WAIT_RST = 8,
    DFU_STATE_dfuUPLOAD_IDLE = 9,
    DFU_STATE_dfuERROR = 10,
};

// DFU status codes (the ones the library sets itself)
enum : uint8_t {
    DFU_STATUS_OK = 0x00,
    DFU_STATUS_errUNKNOWN = 0x0E,
};
