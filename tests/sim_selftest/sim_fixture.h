// Fixture of the simulator's self-tests: a bus, a private libusb context
// (created after the bus, ended before it) and small libusb helpers.
#pragma once

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <memory>
#include <vector>

#include "sim/camera.h"
#include "sim/libusb_wait.h"
#include "sim/usb_bus.h"

namespace simtest {

struct HandleCloser {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using Handle = std::unique_ptr<libusb_device_handle, HandleCloser>;

class SimTest : public ::testing::Test {
protected:
    sim::UsbBus bus;
    std::unique_ptr<sim::LibusbContext> ctx;

    void SetUp() override { ctx = std::make_unique<sim::LibusbContext>(); }
    void TearDown() override { ctx.reset(); }

    sim::UsbDevice& plug(sim::CameraConfig cfg, sim::PortPath port) {
        return bus.attach(std::make_shared<sim::Camera>(std::move(cfg)), port);
    }

    // Opens the device that sits at this bus and address (waits until libusb lists it).
    Handle open(uint8_t bus_number, uint8_t address) {
        libusb_device_handle* h = nullptr;
        sim::wait_for_device(*ctx, [&](libusb_device* d, const libusb_device_descriptor&) {
            if (libusb_get_bus_number(d) != bus_number || libusb_get_device_address(d) != address)
                return false;
            return libusb_open(d, &h) == 0;
        });
        return Handle(h);
    }
    Handle open(const sim::UsbDevice& dev) { return open(dev.bus_number(), dev.device_number()); }

    int control(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                std::vector<uint8_t>& data, unsigned timeout_ms = 1000) {
        return libusb_control_transfer(h, type, request, value, index, data.data(),
                                       static_cast<uint16_t>(data.size()), timeout_ms);
    }
};

}  // namespace simtest
