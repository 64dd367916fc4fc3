// Finding the DFU interfaces of the attached USB devices.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"

constexpr int32_t PROBE_MODE_FIND = 0;
constexpr int32_t PROBE_MODE_LIST = 1;  // every filter cleared per device: list all

// One device as probe_configuration sees it; port and companion may be
// swapped by the port matching of probe_devices.
struct ProbedDevice {
    libusb_device* dev = nullptr;
    libusb_device_descriptor desc{};
    uint8_t bus = 0;
    uint8_t port = 0;
    uint8_t companion = 0;
    uint8_t devnum = 0;
    std::string path;  // get_path(dev)
};

// Walks the device list of usb and appends the DFU interfaces that pass the
// filters to ctx's found list. A zero vendor, product, release, bus or port
// accepts any value; companion is the companion port of a detached device.
void probe_devices(DFU_Context* ctx, libusb_context* usb, uint16_t vendor, uint16_t product, uint16_t release,
                   uint32_t bus, uint32_t port, uint32_t companion, int32_t mode);

// Probes every configuration of one device.
void probe_configuration(DFU_Context* ctx, const ProbedDevice& device);

// Drops the found list (device references and texts). Handles still open
// are closed with their records.
void disconnect_devices(DFU_Context* ctx);

// The device's port on the companion hub; libusb does not report it, so 0.
uint8_t usb_companion_port(libusb_device* dev);

// What probing reads from a configuration descriptor, before it asks the
// device anything (pure; the configuration as libusb parsed it).
bool is_dfu_interface(const libusb_interface_descriptor& alt);  // class 0xFE, subclass 1
bool has_dfu_interface(const libusb_config_descriptor& cfg);
// The DFU functional descriptor in the configuration's extra bytes, else in
// those of the first DFU alternate setting that has one: the count copied
// into raw (at most 9), or kDfuErrDescriptor.
int find_functional_descriptor(const libusb_config_descriptor& cfg, uint8_t (&raw)[USB_DT_DFU_SIZE],
                               DFU_LogCallback log = nullptr);
// The DFU version a descriptor of its length means: 7 bytes are DFU 1.0
// with their transfer size; fewer than 9 otherwise are DFU 1.0 without a
// transfer size (both with their warnings on standard output and the log).
DfuFunctionalDescriptor settle_dfu_version(DfuFunctionalDescriptor func, DFU_LogCallback log = nullptr);
// Whether a DFU alternate setting is in DFU mode (else run-time mode).
bool dfu_mode_of(const libusb_interface_descriptor& alt, uint16_t dfu_version, uint16_t vendor,
                 uint16_t product, uint8_t interfaces);

// The text probing keeps of a string descriptor's count bytes (a negative
// count is a failed read): narrow_utf16le, or with raw the bytes up to the
// first NUL; "UNKNOWN" when that is empty.
std::string descriptor_text(const uint8_t* bytes, int count, bool raw);

// UTF-16LE bytes to 8-bit text: an ASCII unit becomes its byte, any other
// "?" (a lone Latin-1 byte would not be valid UTF-8); ends at a NUL unit;
// at most 254 characters.
std::string narrow_utf16le(const uint8_t* bytes, int length);
