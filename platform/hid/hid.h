// platform/hid: HID interfaces, in place of the Windows HID API.
//
// Linux mechanism: hidraw. Interfaces are found through libudev (subsystem
// "hidraw", ids from the HID_ID property of the parent "hid" device), the
// report descriptor comes from HIDIOCGRDESCSIZE / HIDIOCGRDESC, feature
// reports from HIDIOCGFEATURE, output reports go out with write() and input
// reports come in with read() on a non-blocking descriptor.
//
// Capabilities (top-level usage, report lengths, value capabilities) are
// computed by our own report-descriptor parser, not by the kernel.
//
// Report buffers follow hidraw's convention: byte 0 is the report id for
// devices with numbered reports. Report lengths in Caps always count that
// byte, whether or not the device numbers its reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system/unique_fd.h"

namespace zelm::hid {

// One hidraw interface present on the system.
struct DeviceInfo {
    std::string path;  // device node, e.g. "/dev/hidraw3"
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t bus_type = 0;  // BUS_USB (3), BUS_BLUETOOTH (5), ...
};

enum class ReportType : uint8_t { input = 0, output = 1, feature = 2 };

// The capabilities of a report descriptor (or of one of its top-level
// collections).
struct Caps {
    uint16_t usage_page = 0;  // of the first top-level collection (0 when none)
    uint16_t usage = 0;
    // Longest report of each type in bytes, plus one for the report id;
    // 0 when the descriptor has no report of that type.
    uint16_t input_report_byte_length = 0;
    uint16_t output_report_byte_length = 0;
    uint16_t feature_report_byte_length = 0;
    uint16_t number_input_value_caps = 0;
    uint16_t number_output_value_caps = 0;
    uint16_t number_feature_value_caps = 0;
};

// A value field: a variable (not array, not constant) main item whose
// fields are wider than one bit. One entry per usage or usage range.
struct ValueCaps {
    ReportType report_type = ReportType::input;
    uint8_t report_id = 0;  // 0 when the descriptor numbers no report
    uint16_t usage_page = 0;
    uint16_t usage_min = 0;  // the usage itself unless is_range
    uint16_t usage_max = 0;
    bool is_range = false;
    uint16_t link_collection = 0;  // index of the enclosing collection, 0 = top level
    uint32_t bit_size = 0;         // report size of one field
    uint32_t report_count = 0;
    // Index of the enclosing top-level collection in descriptor order;
    // kNoTopLevelCollection for a field outside every collection.
    uint16_t top_level_collection = 0;
};

inline constexpr uint16_t kNoTopLevelCollection = 0xFFFF;

// One top-level collection of a descriptor: its usage, and the
// capabilities of the reports declared inside it (each report id belongs
// to the collection that declares it).
struct TopLevelCollection {
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    Caps caps;                           // usage_page and usage are the collection's
    uint16_t first_link_collection = 0;  // link-collection index of the collection itself
};

// One hidraw node covers every top-level collection of a HID interface,
// where other systems give each collection an interface of its own. caps
// and value_caps describe the whole node; top_level_collection() gives the
// view of one collection.
struct ReportDescriptorInfo {
    Caps caps;
    std::vector<ValueCaps> value_caps;            // in descriptor order
    bool numbered_reports = false;                // the descriptor declares report ids
    std::vector<TopLevelCollection> collections;  // in descriptor order

    // Value capabilities of one report type whose usage page and usage match;
    // 0 for either matches any.
    std::vector<ValueCaps> find_value_caps(ReportType type, uint16_t usage_page, uint16_t usage) const;

    // The first top-level collection with this usage page and usage (usage 0
    // matches any) as if it were a descriptor of its own: its caps, and only
    // its value capabilities, with link collections counted from it (0 = the
    // collection) and top_level_collection 0. nullopt when there is none.
    std::optional<ReportDescriptorInfo> top_level_collection(uint16_t usage_page, uint16_t usage) const;
};

// Parses a report descriptor (short and long items of HID 1.11).
// Returns nullopt for a malformed descriptor: an item cut off at the end, an
// unbalanced collection, a pop without push, a report id of 0, nesting
// deeper than 32 levels or a report longer than 16384 bytes. Never reads
// outside `bytes`.
std::optional<ReportDescriptorInfo> parse_report_descriptor(std::span<const uint8_t> bytes);

// Lists the hidraw interfaces present now, in sysfs order. Interfaces whose
// parent carries no readable HID_ID are skipped. Returns an empty list when
// udev cannot be used.
std::vector<DeviceInfo> enumerate();

enum class ReadStatus { ok, timeout, cancelled, error };

struct ReadResult {
    ReadStatus status = ReadStatus::error;
    size_t length = 0;  // bytes of the report (status ok)
    int error = 0;      // errno (status error)
};

// An open hidraw interface. Not copyable; the descriptor is closed by the
// destructor. Operations on one Device may run on different threads at the
// same time except read_input_report, which one thread at a time may call;
// nothing may run while the Device is being destroyed.
class Device {
public:
    // Opens the node for reading and writing (non-blocking, close-on-exec).
    // nullptr with errno in `error` on failure.
    static std::unique_ptr<Device> open(const std::string& path, int& error);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The raw report descriptor. Returns 0 or an errno.
    int read_report_descriptor(std::vector<uint8_t>& out) const;

    // Reads the descriptor and parses it. nullopt when it cannot be read
    // (errno in `error`) or is malformed (`error` = EPROTO).
    std::optional<ReportDescriptorInfo> report_descriptor_info(int& error) const;

    // Gets a feature report. `buffer[0]` holds the report id on entry; the
    // report (id byte first) is written over the buffer. Returns 0 with the
    // number of bytes the device gave in `length`, or an errno.
    int get_feature_report(std::span<uint8_t> buffer, size_t& length) const;

    // Sends an output report (id byte first). Returns 0 when all of it was
    // taken, else an errno (EIO for a short write).
    int set_output_report(std::span<const uint8_t> report) const;

    // Reads one input report into `buffer` (a longer report is cut to the
    // buffer). Tries at once; then waits in steps of 1 ms of the process
    // clock (zelm::sys) and tries again as soon as poll() reports the node
    // readable, or after kBlindReadIntervalMs steps on nodes whose poll()
    // never does (emulated ones). Ends with a report (ok), when `timeout_ms`
    // has passed (timeout; 0 tries once), when `cancel` is found set
    // (cancelled; looked at every step) or when the read fails with anything
    // but EAGAIN/EINTR (error; EINVAL for an empty buffer, EIO for end of
    // file). Never blocks in
    // the kernel: it returns within the timeout plus one step.
    ReadResult read_input_report(std::span<uint8_t> buffer, uint32_t timeout_ms,
                                 const std::atomic<bool>* cancel) const;
    static constexpr uint32_t kBlindReadIntervalMs = 8;

    const std::string& path() const { return path_; }

private:
    struct OpenKey {
        explicit OpenKey() = default;
    };

public:
    Device(OpenKey, int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

private:
    bool readable() const;
    sys::UniqueFd fd_;
    std::string path_;
};

}  // namespace zelm::hid
