// Extension commands through the camera access library: "get_sensor_type"
// (powers the sensor up, reads its type, powers it down) and
// "get_gpio_status".
#include "core/log.h"
#include "extension/extension_command.h"
#include "prepare/camera_library.h"
#include "system/system.h"
#include "vendor/maker_ids.h"

namespace {

constexpr uint16_t kProduct2BAE = 0x2BAE;
constexpr uint16_t kProduct2BB0 = 0x2BB0;
constexpr uint16_t kProduct2BB2 = 0x2BB2;

constexpr uint16_t kSensorTypeRegister = 2;
constexpr uint8_t kGpioSelector = 12;
constexpr uint32_t kGpioBytes = 3;

// The register steps of the sensor power sequence. Every access passes
// camera 0; the first failing call stops the sequence with its result.
// Each call goes through the table's lock and fails when another handle
// unloaded the library meanwhile.
class RegisterSequence {
public:
    // Every step is skipped once any call has failed, so failed_ keeps the first failure.
    RegisterSequence& set(uint16_t reg, uint8_t value) {
        if (failed_ == 0)
            failed_ = dfu_camera_invoke(&DfuCameraFunctionTable::SetASICRegister, 0, reg, value);
        return *this;
    }
    // Read-modify-write that keeps only the masked bits: 0x37 with mask 0xFE becomes 0x36.
    RegisterSequence& and_mask(uint16_t reg, uint8_t mask) { return modify(reg, mask, 0); }
    // The AND mask 0xFF keeps every bit before the OR: 0x20 with 0x10 becomes 0x30.
    RegisterSequence& or_mask(uint16_t reg, uint8_t mask) { return modify(reg, 0xFF, mask); }
    // After a failure the pause is skipped too, so a failed sequence returns without waiting.
    RegisterSequence& pause(uint32_t ms) {
        if (failed_ == 0) zelm::sys::sleep_ms(ms);
        return *this;
    }
    // The sensor value is written straight into the caller's int32.
    RegisterSequence& sensor(uint16_t reg, int32_t* value) {
        if (failed_ == 0)
            failed_ = dfu_camera_invoke(&DfuCameraFunctionTable::GetSensorRegister, 0, reg, value);
        return *this;
    }
    int result() const { return failed_; }

private:
    // A failed read leaves failed_ set and skips the write, so the register is never written with
    // the zero placeholder.
    RegisterSequence& modify(uint16_t reg, uint8_t and_mask, uint8_t or_mask) {
        if (failed_ != 0) return *this;
        uint8_t value = 0;
        failed_ = dfu_camera_invoke(&DfuCameraFunctionTable::GetASICRegister, 0, reg, &value);
        if (failed_ == 0)
            failed_ = dfu_camera_invoke(&DfuCameraFunctionTable::SetASICRegister, 0, reg,
                                        static_cast<uint8_t>((value & and_mask) | or_mask));
        return *this;
    }

    int failed_ = 0;
};

// The steps depend on the product; a product that is none of the three runs only the steps shared
// by all.
int sensor_sequence(uint16_t product, int32_t* sensor) {
    const bool p2bae = product == kProduct2BAE;
    const bool p2bb0 = product == kProduct2BB0;
    const bool p2bb2 = product == kProduct2BB2;
    RegisterSequence s;
    // 1. Power domain and clocks.
    s.set(0x2015, 0x01).and_mask(0x20E9, 0xFE).and_mask(0x2091, 0xC7).or_mask(0x2091, 0x10);
    s.or_mask(0x2092, 0x02).and_mask(0x2090, 0xEF).or_mask(0x2090, 0x01).pause(10);
    // 2.
    if (p2bb0 || p2bb2) {
        // Steps 2 and 4 use the same registers and swap their masks between products.
        const uint8_t m = p2bb0 ? 0x08 : 0x02;
        s.or_mask(0x2041, m).or_mask(0x2043, m).pause(10);
    }
    // 3.
    if (p2bae || p2bb2) {
        s.and_mask(0x2095, 0xF0).or_mask(0x2095, p2bae ? 0x05 : 0x02);
        s.or_mask(0x2092, 0x04).and_mask(0x2090, 0xEF).or_mask(0x2090, 0x02).pause(10);
    }
    // 4.
    if (p2bae || p2bb0) {
        const uint8_t m = p2bae ? 0x08 : 0x02;
        s.or_mask(0x2041, m).or_mask(0x2043, m).pause(10);
    }
    // 5.-7. Sensor interface.
    s.or_mask(0x2042, 0x01).or_mask(0x2044, 0x01).pause(30);
    s.and_mask(0x275E, 0x1F).or_mask(0x275E, 0x60).set(0x2781, 0x00).set(0x2785, 0x08).pause(10);
    s.set(0x2015, 0x00).set(0x2004, 0x78).set(0x2600, 0x4A).set(0x2790, 0xB0);
    s.set(0x260F, 0x01).set(0x260D, 0x02).set(0x204A, 0x00).pause(10);
    // 8. The sensor type.
    s.sensor(kSensorTypeRegister, sensor).pause(10);
    // 9.-14. Power down again.
    s.and_mask(0x275E, 0xDF).set(0x2785, 0x00).pause(10);
    s.or_mask(0x2042, 0x01).and_mask(0x2044, 0xFE).pause(10);
    if (p2bb2) s.and_mask(0x2090, 0xFD);
    // For product 2BAE mask 0x08 is ORed into 0x2041 and cleared from 0x2043 (0xF7); for 2BB0 the
    // same is done with 0x02 and 0xFD.
    if (p2bae || p2bb0) s.or_mask(0x2041, p2bae ? 0x08 : 0x02).and_mask(0x2043, p2bae ? 0xF7 : 0xFD);
    s.pause(10);
    s.and_mask(0x2090, 0xFE).pause(10);
    if (p2bae) s.and_mask(0x2090, 0xFD).pause(10);
    if (p2bb0 || p2bb2) s.or_mask(0x2041, p2bb0 ? 0x08 : 0x02).and_mask(0x2043, p2bb0 ? 0xF7 : 0xFD);
    s.and_mask(0x27D0, 0xFE).or_mask(0x20E9, 0x01).pause(10);
    // 0 when every call succeeded, else the first failing call's result.
    return s.result();
}

// True only when all three entries the sequence calls are present.
bool sensor_entries() {
    return dfu_camera_call([](const DfuCameraFunctionTable& t) {
        return t.GetASICRegister && t.SetASICRegister && t.GetSensorRegister;
    });
}

struct GetSensorType {
    struct Args {
        int* result;
        int32_t* sensor;
    };
    // Arguments are taken in this order: the result pointer, then the sensor pointer.
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.sensor = a.next<int32_t*>();
        return r;
    }
    // The caller sees the default result if run returns early without writing one.
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static void run(ExtensionCall& call, const Args& a) {
        const uint16_t vendor = call.handle->vendor_id;
        const uint16_t product = call.handle->product_id;
        // Only the maker's three products run the sequence; any other device gets the default
        // result and a warning.
        if (vendor != kMakerVendorId ||
            (product != kProduct2BAE && product != kProduct2BB0 && product != kProduct2BB2)) {
            DFU_LOG_AS(call.handle->log_callback, "DFU_Internal_Extension",
                       "[Warning] Get Sensor Type -> devic ID not match!\r\n");
            put_result(a.result, kExtensionDefaultResult);
            call.result = kExtensionDefaultResult;
            return;
        }
        if (!a.sensor) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            call.result = DFU_ERR_ARGUMENT;
            return;
        }
        // The library is loaded only when an entry is missing, and checked again after loading.
        if (!sensor_entries()) LoadCameraLibrary(vendor, product);
        // If the entries are still missing, the preset default stays in the result and call.result
        // is left as it was.
        if (!sensor_entries()) return;
        const int r = sensor_sequence(product, a.sensor);
        put_result(a.result, r);
        call.result = r;
        // The library is unloaded after every sequence, whether or not this call loaded it.
        UnloadCameraLibrary();
    }
};

// The GPIO port byte that holds the GPIO's bit (the caller tests the bit).
struct GetGpioStatus {
    struct Args {
        int* result;
        uint8_t gpio;
        uint8_t* port;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        // The GPIO number arrives as an int and is narrowed to a byte.
        r.gpio = static_cast<uint8_t>(a.next<int>());
        r.port = a.next<uint8_t*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static void run(ExtensionCall& call, const Args& a) {
        // The result is DFU_OK from here on, even on the paths below that leave port unwritten.
        put_result(a.result, DFU_OK);
        // The library is loaded only when GetFnXUCtrl is missing and an interface is known.
        if (!dfu_camera_has(&DfuCameraFunctionTable::GetFnXUCtrl) && call.dif)
            LoadCameraLibrary(call.dif->vendor, call.dif->product);
        if (!a.port) return;
        // The buffer holds 100 bytes, but only the kGpioBytes requested through length are asked
        // for.
        uint8_t buffer[100] = {};
        uint32_t length = kGpioBytes;
        // A failed read leaves port unchanged; GPIOs 0 to 7 read byte 0, 8 to 15 byte 1, and all
        // higher ones byte 2, so GPIO 10 reads buffer[1].
        if (dfu_camera_invoke(&DfuCameraFunctionTable::GetFnXUCtrl, kGpioSelector, buffer, &length) != 0)
            return;
        *a.port = buffer[a.gpio < 8 ? 0 : a.gpio < 16 ? 1 : 2];
    }
};

}  // namespace

// Both commands are registered as needing the device.
const ExtensionCommand kExtGetSensorType =
    extension_command<GetSensorType>("get_sensor_type", ExtensionNeeds::Device);
const ExtensionCommand kExtGetGpioStatus =
    extension_command<GetGpioStatus>("get_gpio_status", ExtensionNeeds::Device);
