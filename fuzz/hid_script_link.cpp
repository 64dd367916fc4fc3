// The scripted HID interface of hid_script.h. Every path opens (no file
// behind it); the descriptor is the script's. Each input report read takes
// one byte of the input (the top two bits pick its kind):
//   00  a well-formed answer to the latest output report: an offer response
//       (status = low 6 bits) after the offer, else a content response
//       with the latest content report's sequence (status = low 6 bits)
//   01  raw: 1 + the next byte modulo the buffer size bytes from the input
//       (zeros past its end)
//   10  no report within the read's timeout (the process clock passes it)
//   11  the read fails (EIO), as a vanished device does
// Once the input is spent every read fails. Output reports are all taken
// but the script's fail_output-th, which fails with EIO.
#include <algorithm>
#include <cerrno>

#include "hid/hid.h"
#include "hid_script.h"
#include "system/system.h"

namespace hidfuzz {

Script& script() {
    static Script s;
    return s;
}

}  // namespace hidfuzz

namespace {

uint8_t next(hidfuzz::Script& s) { return s.at < s.size ? s.data[s.at++] : 0; }

// The answer a well-behaved device gives to the latest output report.
std::vector<uint8_t> answer(hidfuzz::Script& s, uint8_t status) {
    std::vector<uint8_t> r(s.response_length, 0);
    const bool offer = s.outputs.empty() || s.outputs.back().empty() || s.outputs.back()[0] == s.offer_id;
    if (offer) {
        r[0] = s.offer_response_id;
        r[13] = status;
    } else {
        const auto& content = s.outputs.back();
        r[0] = s.content_response_id;
        if (content.size() > 4) {
            r[1] = content[3];
            r[2] = content[4];
        }
        r[5] = status;
    }
    return r;
}

}  // namespace

namespace zelm::hid {

std::vector<DeviceInfo> enumerate() { return {}; }

std::unique_ptr<Device> Device::open(const std::string& path, int& error) {
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    error = 0;
    return std::make_unique<Device>(OpenKey{}, -1, path);
}

Device::~Device() = default;

int Device::read_report_descriptor(std::vector<uint8_t>& out) const {
    hidfuzz::Script& s = hidfuzz::script();
    std::lock_guard lock(s.mutex);
    out = s.descriptor;
    return 0;
}

int Device::get_feature_report(std::span<uint8_t>, size_t& length) const {
    length = 0;
    return EIO;
}

int Device::set_output_report(std::span<const uint8_t> report) const {
    hidfuzz::Script& s = hidfuzz::script();
    std::lock_guard lock(s.mutex);
    s.outputs.emplace_back(report.begin(), report.end());
    return s.outputs.size() == s.fail_output ? EIO : 0;
}

bool Device::readable() const { return false; }

ReadResult Device::read_input_report(std::span<uint8_t> buffer, uint32_t timeout_ms,
                                     const std::atomic<bool>* cancel) const {
    if (buffer.empty()) return {ReadStatus::error, 0, EINVAL};
    if (cancel && cancel->load()) return {ReadStatus::cancelled, 0, 0};
    hidfuzz::Script& s = hidfuzz::script();
    hidfuzz::Read read;
    {
        std::lock_guard lock(s.mutex);
        const uint8_t c = s.at < s.size ? next(s) : 0xFF;
        switch (c >> 6) {
            case 0:
                read = {hidfuzz::Read::report, answer(s, c & 0x3F)};
                break;
            case 1: {
                read.kind = hidfuzz::Read::report;
                const size_t n = 1 + next(s) % buffer.size();
                for (size_t i = 0; i < n; ++i) read.bytes.push_back(next(s));
                break;
            }
            case 2:
                read.kind = hidfuzz::Read::timeout;
                break;
            default:
                break;
        }
        if (read.bytes.size() > buffer.size()) read.bytes.resize(buffer.size());
        s.reads.push_back(read);
    }
    switch (read.kind) {
        case hidfuzz::Read::report:
            std::copy(read.bytes.begin(), read.bytes.end(), buffer.begin());
            return {ReadStatus::ok, read.bytes.size(), 0};
        case hidfuzz::Read::timeout:
            sys::sleep_ms(timeout_ms);
            return {ReadStatus::timeout, 0, 0};
        default:
            return {ReadStatus::error, 0, EIO};
    }
}

}  // namespace zelm::hid
