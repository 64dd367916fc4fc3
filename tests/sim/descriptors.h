// Builders for USB descriptors as bytes. Each returns exactly the bytes a
// device would hold; lengths and counts are computed from the contents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::desc {

constexpr uint8_t kDevice = 0x01;
constexpr uint8_t kConfiguration = 0x02;
constexpr uint8_t kString = 0x03;
constexpr uint8_t kInterface = 0x04;
constexpr uint8_t kEndpoint = 0x05;
constexpr uint8_t kDfuFunctional = 0x21;

struct DeviceFields {
    uint16_t bcdUSB = 0x0200;
    uint8_t bDeviceClass = 0, bDeviceSubClass = 0, bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 64;
    uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0;
    uint8_t bNumConfigurations = 1;
};
std::vector<uint8_t> device(const DeviceFields& f);

struct EndpointFields {
    uint8_t bEndpointAddress = 0x81;
    uint8_t bmAttributes = 0x03;  // interrupt
    uint16_t wMaxPacketSize = 16;
    uint8_t bInterval = 8;
};

struct InterfaceFields {
    uint8_t bInterfaceNumber = 0, bAlternateSetting = 0;
    uint8_t bInterfaceClass = 0, bInterfaceSubClass = 0, bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    std::vector<uint8_t> extra;  // class-specific descriptors right after the interface descriptor
    std::vector<EndpointFields> endpoints;
};

struct ConfigurationFields {
    uint8_t bConfigurationValue = 1;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0x80;
    uint8_t bMaxPower = 250;
    std::vector<uint8_t> extra;               // descriptors right after the configuration descriptor
    std::vector<InterfaceFields> interfaces;  // every alternate setting, in order
};
// wTotalLength and bNumInterfaces (distinct interface numbers) are computed.
std::vector<uint8_t> configuration(const ConfigurationFields& f);

// A string descriptor holding `utf8` as UTF-16LE (surrogate pairs beyond U+FFFF).
// Text that does not fit 253 bytes is cut at a whole code unit.
std::vector<uint8_t> string(std::string_view utf8);
std::vector<uint8_t> langids(std::span<const uint16_t> ids);

struct DfuFunctionalFields {
    uint8_t bLength = 9;  // 9; a shorter value keeps only that many bytes (7, 5)
    uint8_t bmAttributes = 0;
    uint16_t wDetachTimeOut = 1000;
    uint16_t wTransferSize = 1024;
    uint16_t bcdDFUVersion = 0x0110;
};
std::vector<uint8_t> dfu_functional(const DfuFunctionalFields& f);

}  // namespace sim::desc
