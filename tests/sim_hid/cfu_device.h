// A simulated CFU device on a hidraw node, served through umockdev: the
// report descriptor with the CFU usages, the version feature report and
// scripted answers to offer and content reports. Programs using it run
// under umockdev-wrapper.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace zelm::sim {

// How the device answers. Packet numbers count content reports from 1;
// 0 means never.
struct CfuScript {
    enum class Offer : uint8_t { accept = 1, reject = 2, busy = 3, command_ready = 4, silence = 0xF0 };
    Offer offer = Offer::accept;
    uint8_t reject_reason = 0;
    bool stray_report_before_offer_response = false;  // a content response comes first
    bool disappear_at_offer = false;                  // gone once the offer was taken

    uint32_t error_at_packet = 0;
    uint8_t error_status = 2;  // FIRMWARE_UPDATE_ERROR_WRITE
    uint32_t silence_at_packet = 0;
    uint32_t wrong_sequence_at_packet = 0;      // answers with another sequence number
    bool correct_after_wrong_sequence = false;  // ... and then with the right one
    uint32_t disappear_at_packet = 0;           // gone once that packet was taken
};

struct CfuDeviceConfig {
    uint16_t vendor_id = 0xCF00;
    uint16_t product_id = 0x0001;
    uint16_t usage_page = 0xFA00;
    uint16_t usage = 0xF5;
    bool update_usages = true;           // offer / content reports in the descriptor
    uint8_t version_report_length = 60;  // bytes after the id the version report declares
    uint8_t response_length = 16;        // bytes after the id of both responses
    uint32_t header = 0x01020304;
    std::array<uint8_t, 4> firmware_version{2, 0x34, 0x12, 7};
    uint32_t property = 0xA5A50001;
    // A composite interface: another top-level collection (vendor page
    // 0xFF00, usage 1) comes before the CFU collection, with reports of its
    // own ids (kSimOtherReportIds) that use the update usages' numbers and
    // longer input reports.
    bool other_collection_first = false;
};

// Report ids of the simulated device.
inline constexpr uint8_t kSimVersionReportId = 0x20;
inline constexpr uint8_t kSimContentReportId = 0x22;
inline constexpr uint8_t kSimContentResponseId = 0x23;
inline constexpr uint8_t kSimOfferReportId = 0x25;
inline constexpr uint8_t kSimOfferResponseId = 0x26;
// Report ids of the other collection: version, content, content response,
// offer and offer response usages in that order.
inline constexpr uint8_t kSimOtherReportIds[5] = {0x40, 0x41, 0x42, 0x43, 0x44};
inline constexpr uint8_t kSimOtherInputLength = 32;  // bytes after the id

struct SimContentPacket {
    uint8_t flags = 0;
    uint8_t length = 0;
    uint16_t sequence = 0;
    uint32_t address = 0;
};

class SimCfuDevice {
public:
    SimCfuDevice(CfuDeviceConfig config, std::string node);

    const std::string& node() const { return node_; }
    const CfuDeviceConfig& config() const { return config_; }
    std::vector<uint8_t> report_descriptor() const;

    void set_script(const CfuScript& script);
    // Queues an input report as if the device had sent it.
    void push_input_report(std::vector<uint8_t> report);

    std::vector<std::vector<uint8_t>> offers() const;
    std::vector<SimContentPacket> packets() const;
    std::vector<uint8_t> image() const;                        // content data placed at its addresses
    std::vector<std::vector<uint8_t>> refused_writes() const;  // reports of no update usage
    bool gone() const;

    // umockdev handlers (run on umockdev's thread).
    bool on_ioctl(UMockdevIoctlClient* client);
    bool on_read(UMockdevIoctlClient* client);
    bool on_write(UMockdevIoctlClient* client);

private:
    void answer_offer(const uint8_t* report, size_t length);
    void answer_content(const uint8_t* report, size_t length);
    void queue_content_response(uint16_t sequence, uint8_t status);

    const CfuDeviceConfig config_;
    const std::string node_;
    mutable std::mutex mutex_;
    CfuScript script_;
    std::deque<std::vector<uint8_t>> input_;
    std::vector<std::vector<uint8_t>> offers_;
    std::vector<SimContentPacket> packets_;
    std::vector<uint8_t> image_;
    std::vector<std::vector<uint8_t>> refused_;
    bool gone_ = false;
};

// The umockdev testbed with the simulated HID devices. One per test.
class SimHidBus {
public:
    SimHidBus();
    ~SimHidBus();
    SimHidBus(const SimHidBus&) = delete;
    SimHidBus& operator=(const SimHidBus&) = delete;

    // Adds a device on the next node /dev/hidrawN with its parent hid device.
    SimCfuDevice& add_device(const CfuDeviceConfig& config = {});

private:
    UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<SimCfuDevice>> devices_;
    std::vector<UMockdevIoctlBase*> handlers_;
};

}  // namespace zelm::sim
