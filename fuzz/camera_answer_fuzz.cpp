// The camera access library's entries with a camera whose answers come from
// the fuzz input (camera_script_link.cpp stands in for the USB link), and the
// protocol codec itself. The first byte picks: an even value the codec, an
// odd one an entry (the byte / 2), whose requests the rest of the input
// answers.
//
// Checks: an entry's result is 0, a library code or a status the camera
// answered; on success its output holds exactly what the camera sent, and on
// failure it is unchanged (Upload_FW and "read_flash_data" keep the blocks
// before the failing one); nothing is written past an output of the entry's
// size (each lies in a heap block of exactly that size). Codec: a command
// block that decodes encodes back to the same bytes, and an answer decodes
// into a buffer of the length it was asked for or not at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "camera/camera_api.h"
#include "camera/camera_exports.h"
#include "camera/camera_protocol.h"
#include "camera_script.h"

namespace {

constexpr uint16_t kVid = 0x1234;
constexpr uint16_t kPid = 0x5678;

// The answer lengths the entries ask for.
constexpr size_t kAnswerLengths[] = {0, 1, 2, 3, 4, 21, 32, 64, 200, 1568, camproto::kMaxData};

bool library_code(int r) {
    return r == kCamErrUnsupported || r == kCamErrNotOpen || r == kCamErrTransfer || r == kCamErrInvalidArg ||
           r == kCamErrNoDevice || r == kCamErrNotFound;
}

void check_result(int r) {
    if (r == kCamOk || library_code(r)) return;
    if (!camfuzz::script().statuses.count(static_cast<uint32_t>(r))) std::abort();
}

// An output of exactly `size` bytes, filled with a pattern.
struct Output {
    explicit Output(size_t n) : size(n), bytes(std::make_unique<uint8_t[]>(n ? n : 1)), before(n, 0xA5) {
        std::fill_n(bytes.get(), n, 0xA5);
    }
    uint8_t* get() { return bytes.get(); }
    std::span<const uint8_t> view() const { return {bytes.get(), size}; }
    bool unchanged() const { return std::equal(before.begin(), before.end(), bytes.get()); }
    bool holds(const std::vector<uint8_t>& data) const {
        return data.size() == size && std::equal(data.begin(), data.end(), bytes.get());
    }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
    std::vector<uint8_t> before;
};

// A fixed-size read: exactly the camera's data on success, untouched otherwise.
void fixed_read(int r, const Output& out) {
    check_result(r);
    if (r == kCamOk ? !out.holds(camfuzz::script().last_data) : !out.unchanged()) std::abort();
}

uint32_t g_progress_calls = 0;
uint32_t g_progress_last = 0;
void progress(unsigned count) {
    if (count <= g_progress_last) std::abort();
    g_progress_last = count;
    ++g_progress_calls;
}

void run_codec(FuzzedDataProvider& in) {
    const size_t length = kAnswerLengths[in.ConsumeIntegralInRange<size_t>(0, std::size(kAnswerLengths) - 1)];
    const uint8_t opcode = in.ConsumeIntegral<uint8_t>();
    const uint8_t sequence = in.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    std::vector<uint8_t> out(length, 0x5A);
    const auto status = camproto::decode_answer(bytes, opcode, sequence, out);
    const auto header = camproto::decode_answer_header(bytes);
    if (status && (!header || header->status != *status || header->opcode != opcode)) std::abort();
    if (status && *status == camproto::kStatusOk &&
        (header->length != length ||
         !std::equal(out.begin(), out.end(), bytes.begin() + camproto::kAnswerHeaderSize)))
        std::abort();
    if (auto command = camproto::decode_command(bytes)) {
        if (camproto::encode_command(*command) != bytes) std::abort();
    }
}

void run_entry(int entry, FuzzedDataProvider& in) {
    camfuzz::Script& s = camfuzz::script();
    switch (entry) {
        case 0: {
            Output out(1);
            fixed_read(GetASICRegister(0, in.ConsumeIntegral<uint16_t>(), out.get()), out);
            break;
        }
        case 1:
            check_result(SetASICRegister(0, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint8_t>()));
            break;
        case 2: {
            Output out(4);
            fixed_read(GetASICRegister_Leng4(in.ConsumeIntegral<uint32_t>(), out.get()), out);
            break;
        }
        case 3: {
            int32_t value = -7;
            const int r = GetSensorRegister(0, in.ConsumeIntegral<uint16_t>(), &value);
            check_result(r);
            if (r == kCamOk ? value != (s.last_data.at(0) | s.last_data.at(1) << 8) : value != -7)
                std::abort();
            break;
        }
        case 4: {
            Output out(kCamSubVersionSize);
            fixed_read(GetSubVersion(out.get()), out);
            break;
        }
        case 5: {
            Output out(kCamOsInfoSize);
            fixed_read(Get_information_OS(out.get()), out);
            break;
        }
        case 6:
        case 8: {
            uint32_t value = 0xDEADBEEF;
            const int r =
                entry == 6 ? Get_FlashType(&value) : Get_FlashSize(in.ConsumeIntegral<uint32_t>(), &value);
            check_result(r);
            uint32_t sent = 0xDEADBEEF;
            if (r == kCamOk) std::memcpy(&sent, s.last_data.data(), 4);
            if (value != sent) std::abort();
            break;
        }
        case 7: {
            Output out(kCamFlashNameSize);
            const int r =
                Get_FlashTypeName(in.ConsumeIntegral<uint32_t>(), reinterpret_cast<char*>(out.get()));
            check_result(r);
            if (r == kCamOk) {
                const auto& d = s.last_data;
                const size_t n = std::find(d.begin(), d.begin() + kCamFlashNameSize - 1, 0) - d.begin();
                if (std::memcmp(out.get(), d.data(), n) != 0 || out.get()[n] != 0) std::abort();
            } else if (!out.unchanged()) {
                std::abort();
            }
            break;
        }
        case 9: {
            const uint8_t selector = in.ConsumeIntegral<uint8_t>();
            const uint32_t capacity =
                in.ConsumeIntegralInRange<uint32_t>(0, camproto::kMaxControlLength + 64);
            Output out(capacity);
            uint32_t length = capacity;
            const int r = GetFnXUCtrl(selector, out.get(), &length);
            check_result(r);
            if (r == kCamOk) {
                const auto& d = s.last_read;
                if (length == 0 || length != d.size() || length > capacity ||
                    std::memcmp(out.get(), d.data(), length) != 0)
                    std::abort();
            } else if (length != capacity || !out.unchanged()) {
                std::abort();
            }
            break;
        }
        case 10: {
            std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8));
            check_result(
                SetFnXUCtrl(in.ConsumeIntegral<uint8_t>(), data.data(), static_cast<uint32_t>(data.size())));
            break;
        }
        case 11: {
            const int r = CheckWriteProtected();
            if (r != 1) check_result(r);  // 1: protected
            if ((r == 0 || r == 1) && s.last_status == 0 && !s.last_data.empty() &&
                r != (s.last_data[0] != 0))
                std::abort();
            break;
        }
        case 12:
        case 17: {
            // Upload_FW / "read_flash_data": several blocks.
            const uint32_t bytes = in.ConsumeIntegralInRange<uint32_t>(1, 2 * camproto::kMaxData + 300);
            Output out(bytes);
            g_progress_calls = g_progress_last = 0;
            const int r = entry == 12
                              ? Upload_FW(out.get(), 0, bytes, progress)
                              : O__O("read_flash_data", 3, in.ConsumeIntegral<uint32_t>(), bytes, out.get());
            check_result(r);
            const uint32_t blocks = (bytes + camproto::kMaxData - 1) / camproto::kMaxData;
            if (r == kCamOk && (s.commands != static_cast<int>(blocks) ||
                                (entry == 12 && (g_progress_calls != blocks || g_progress_last != bytes))))
                std::abort();
            break;
        }
        case 13:
            check_result(Erase_Sector(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()));
            break;
        case 14:
            check_result(Reset());
            break;
        case 15: {
            const std::string text = in.ConsumeRandomLengthString(200);
            check_result(SetProductString(text.c_str(), static_cast<uint32_t>(text.size()), 0));
            break;
        }
        case 16: {
            static const char* const kOneOutput[] = {"get_ic_type", "check_fm25w04_status", "get_device_hash",
                                                     "get_features"};
            static const size_t kSizes[] = {1, 1, kCamDeviceHashSize, kCamFeaturesSize};
            const size_t which = in.ConsumeIntegralInRange<size_t>(0, 3);
            Output out(kSizes[which]);
            fixed_read(O__O(kOneOutput[which], 1, out.get()), out);
            break;
        }
        case 18: {
            Output out(kCamRead64Size);
            fixed_read(O__O("read_64_bytes", 2, in.ConsumeIntegral<uint32_t>(), out.get()), out);
            break;
        }
        case 19: {
            uint16_t version = 0xBEEF;
            uint32_t offset = 0xDEADBEEF;
            const bool code_version = in.ConsumeBool();
            const int r = code_version ? O__O("dfu_get_code_version_for_vantel", 1, &version)
                                       : O__O("GetDeviceCodeOffset", 1, &offset);
            check_result(r);
            if (r != kCamOk && (version != 0xBEEF || offset != 0xDEADBEEF)) std::abort();
            if (r == kCamOk && code_version && version != (s.last_data.at(0) | s.last_data.at(1) << 8))
                std::abort();
            break;
        }
        case 20: {
            static const char* const kNoOutput[] = {"rescue_fm25w04", "dump_dfu_normal", "dump_dfu_all"};
            check_result(O__O(kNoOutput[in.ConsumeIntegralInRange<size_t>(0, 2)], 0));
            check_result(O__O("ClearCustomSector", 1, in.ConsumeIntegralInRange<int>(0, 3)));
            const std::string table = in.ConsumeRandomLengthString(300);
            check_result(O__O("clear_app_ctrl_tables", 1, table.c_str()));
            break;
        }
        default:
            check_result(O__O(in.ConsumeRandomLengthString(80).c_str(), 0));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        run_codec(in);
        return 0;
    }
    camfuzz::Script& s = camfuzz::script();
    s = camfuzz::Script{};
    s.input = &in;
    // Opens the camera, or takes one more session on it; a camera that was
    // reset or vanished is opened anew (the sessions move to the new link).
    if (QuorvaneCam_Init_ID(kVid, kPid) != kCamOk) std::abort();
    run_entry(data[0] / 2, in);
    s.input = nullptr;
    return 0;
}
