// CameraLink answering from the fuzz input (see camera_script.h). A command
// answer is mostly well formed (the command's opcode and sequence, a status,
// the data length the library expects and data from the input) so that the
// entries get to use it; otherwise its header is perturbed or its bytes come
// raw from the input, or the request fails as USB requests do.
#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "camera/camera_link.h"
#include "camera/camera_protocol.h"
#include "camera_script.h"

// Members of the real link that this one has no use for.
#pragma clang diagnostic ignored "-Wunused-private-field"

namespace camfuzz {

Script& script() {
    static Script s;
    return s;
}

}  // namespace camfuzz

namespace qcam {

namespace {

camproto::Command g_command;  // the latest command block sent

std::vector<uint8_t> bytes(FuzzedDataProvider& in, size_t n) { return in.ConsumeBytes<uint8_t>(n); }

uint32_t pick_status(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return camproto::kStatusNoSuchTable;
        case 1:
            return camproto::kStatusUnsupported;
        case 2:
            return in.ConsumeIntegral<uint32_t>();
        default:
            return camproto::kStatusOk;
    }
}

}  // namespace

CameraLink::CameraLink(UsbHandle handle, uint8_t interface, uint16_t vid, uint16_t pid)
    : handle_(std::move(handle)), interface_(interface), vid_(vid), pid_(pid) {}

CameraLink::~CameraLink() = default;

std::unique_ptr<CameraLink> CameraLink::open(libusb_context*, uint16_t vid, uint16_t pid) {
    return std::make_unique<CameraLink>(UsbHandle(), 0, vid, pid);
}

int CameraLink::get(uint8_t selector, std::span<uint8_t> out, unsigned) {
    camfuzz::Script& s = camfuzz::script();
    FuzzedDataProvider& in = *s.input;
    if (out.size() > camproto::kMaxControlLength) out = out.first(camproto::kMaxControlLength);
    const int form = in.ConsumeIntegralInRange<int>(0, 7);
    if (form == 7) {
        const int r = in.ConsumeBool() ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_IO;
        if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        return r;
    }
    std::vector<uint8_t> answer;
    if (selector != camproto::kSelAnswer || form == 6) {
        // Raw bytes, as many as the input gives (at most what was asked).
        answer = bytes(in, in.ConsumeIntegralInRange<size_t>(0, out.size()));
        s.last_data = answer;
    } else {
        const size_t wanted = out.size() - std::min(out.size(), camproto::kAnswerHeaderSize);
        const uint32_t status = pick_status(in);
        std::vector<uint8_t> data = bytes(in, wanted);
        data.resize(wanted, 0);
        answer = camproto::encode_answer(status, g_command.opcode, g_command.sequence, data);
        if (form == 5) {  // another opcode, sequence or length
            const size_t at = in.ConsumeIntegralInRange<size_t>(4, 7);
            if (at < answer.size())
                answer[at] ^= static_cast<uint8_t>(in.ConsumeIntegralInRange<int>(1, 255));
        }
        if (form == 4 && !answer.empty())
            answer.resize(in.ConsumeIntegralInRange<size_t>(0, answer.size() - 1));
        s.last_status = status;
        s.statuses.insert(status);
        s.last_data = status == camproto::kStatusOk ? data : std::vector<uint8_t>();
    }
    const size_t n = std::min(answer.size(), out.size());
    std::copy_n(answer.begin(), n, out.begin());
    s.last_read.assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

int CameraLink::set(uint8_t selector, std::span<const uint8_t> data, unsigned) {
    camfuzz::Script& s = camfuzz::script();
    if (data.size() > camproto::kMaxControlLength) return LIBUSB_ERROR_INVALID_PARAM;
    if (selector == camproto::kSelCommand) {
        // SetFnXUCtrl may send anything on this selector.
        if (const auto command = camproto::decode_command(data)) {
            g_command = *command;
            ++s.commands;
        }
    }
    if (s.input->ConsumeIntegralInRange<int>(0, 15) == 0) return LIBUSB_ERROR_IO;
    return 0;
}

bool CameraLink::alive(libusb_context*) const { return !gone_; }

}  // namespace qcam
