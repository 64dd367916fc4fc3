// The library's request loops against a device whose answers come from the
// input (usb_script_link.cpp): the DFU download and upload, the DfuSe
// download with its commands, and the preparation's status loop.
//
// Input: a mode byte (0 DFU download, 1 DfuSe download, 2 status loop,
// 3 DFU upload), the transfer size and image length (little-endian u16
// each; the size is 1 + value % 1024, the length value % 4096, the image a
// fixed pattern), a byte picking the DfuSe layout and options, then the
// device's answers.
//
// Checks: DFU download blocks are numbered 0, 1, ... and carry the image in
// order, min(size, bytes left) each, then one empty block; a success sent
// the whole image and saw a final state with status OK. DfuSe: commands are
// SET_ADDRESS, ERASE (of an erasable page, each page once) or the erase
// and unprotect commands; each data block follows a SET_ADDRESS and carries
// the image's bytes at that address, in a writeable segment, apart from the
// empty leave block that may end a ":leave" download after SET_ADDRESS of the
// start address; a success sent the whole image. Status loop: at most 10 rounds, an ABORT only after a
// transfer state, a CLRSTATUS only after dfuERROR; success ends on a state
// that needs neither. Upload: blocks numbered 0, 1, ... of the transfer
// size; what arrived is what the file holds. Failures are the device's
// errors or the loops' own codes; progress never passes its total.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "core/context.h"
#include "dfuse/dfuse.h"
#include "prepare/status_loop.h"
#include "system/system.h"
#include "transfer/dfuload.h"
#include "usb/dfu_requests.h"
#include "usb_script.h"

namespace {

using usbfuzz::Request;

void on_progress(uint32_t, const char*, int64_t done, int64_t total) {
    if (total < 1 || done < 0 || done > total) std::abort();
}

DFU_Context& context() {
    static DFU_Context* ctx = [] {
        static DFU_Context c;
        c.progress_callback = on_progress;
        // Waits pass on the virtual clock at once.
        zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
        return &c;
    }();
    return *ctx;
}

bool is_error(int r) {
    const auto& errors = usbfuzz::script().errors;
    return std::find(errors.begin(), errors.end(), r) != errors.end();
}

void check_failure(int r, std::initializer_list<int> own) {
    if (r >= 0 || is_error(r)) return;
    if (std::find(own.begin(), own.end(), r) == own.end()) std::abort();
}

bool is_getstatus(const Request& q) { return q.type == 0xA1 && q.request == DFU_GETSTATUS; }
bool is_dnload(const Request& q) { return q.type == 0x21 && q.request == DFU_DNLOAD; }

void run_dnload(DfuInterface& dif, int32_t xfer, const std::vector<uint8_t>& image) {
    DfuFile file;
    file.image = image;
    file.total_size = static_cast<int32_t>(image.size());
    const int r = dfuload_do_dnload(&context(), &dif, xfer, &file);
    check_failure(r, {LIBUSB_ERROR_IO, LIBUSB_ERROR_TIMEOUT});

    size_t sent = 0;
    uint16_t block = 0;
    bool done = false;
    const Request* last_status = nullptr;
    for (const Request& q : usbfuzz::script().requests) {
        if (is_getstatus(q)) last_status = &q;
        if (!is_dnload(q)) continue;
        if (done || q.value != block++) std::abort();
        if (q.length == 0) {
            if (sent != image.size()) std::abort();
            done = true;
            continue;
        }
        const size_t want = std::min<size_t>(static_cast<size_t>(xfer), image.size() - sent);
        if (q.length != want || !std::equal(q.out.begin(), q.out.end(), image.begin() + sent)) std::abort();
        if (q.result == q.length) sent += want;
    }
    if (r >= 0) {
        if (!done || sent != image.size() || !last_status || last_status->answer.size() != 6) std::abort();
        const uint8_t status = last_status->answer[0], state = last_status->answer[4];
        if (status != DFU_STATUS_OK ||
            (state != DFU_STATE_appIDLE && state != DFU_STATE_appDETACH && state != DFU_STATE_dfuIDLE &&
             state != DFU_STATE_dfuMANIFEST_WAIT_RST))
            std::abort();
    }
}

void run_dfuse(DfuInterface& dif, int32_t xfer, const std::vector<uint8_t>& image, uint8_t pick) {
    static const char* const kLayouts[] = {
        "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        "@Flash /0x08000000/4*1Ka,4*1Kg,2*256 e",
        "@Option Bytes  /0x1FFFC000/01*016 e",
    };
    static const char* const kOptions[] = {"0x08000000",
                                           "0x08000400",
                                           "0x08001000:leave",
                                           "0x0800FFF0",
                                           "0x08000000:mass-erase:force",
                                           "0x1FFFC000:will-reset",
                                           "0x08000000:unprotect:force",
                                           "0x07FFFFF0"};
    dif.alt_name = kLayouts[pick % 3];
    const MemLayout layout = parse_memory_layout(dif.alt_name.c_str());
    DfuseOptions options;
    const char* text = kOptions[(pick / 3) % 8];
    if (dfuse_parse_options(text, &options) != 0) std::abort();
    DfuFile file;
    file.image = image;
    file.total_size = static_cast<int32_t>(image.size());
    const int r = dfuse_do_dnload(&context(), &dif, xfer, &file, text);
    check_failure(r, {LIBUSB_ERROR_IO, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_OTHER, kDfuErrInvalid});

    std::optional<uint32_t> address;
    std::set<uint32_t> erased;
    size_t data = 0;
    bool left = false;
    for (const Request& q : usbfuzz::script().requests) {
        if (!is_dnload(q)) continue;
        if (left) std::abort();
        if (q.value == 0) {
            if (q.out.empty()) std::abort();
            const uint8_t command = q.out[0];
            if (q.out.size() == 5) {
                const uint32_t at = q.out[1] | q.out[2] << 8 | q.out[3] << 16 | uint32_t(q.out[4]) << 24;
                if (command == 0x21) {
                    address = at;
                } else if (command == 0x41) {
                    const MemSegment* seg = find_segment(layout, at);
                    if (!seg || !(seg->memtype & DFUSE_ERASABLE) || !erased.insert(at).second) std::abort();
                    address.reset();
                } else {
                    std::abort();
                }
            } else if (q.out.size() != 1 || (command != 0x41 && command != 0x92)) {
                std::abort();
            }
            continue;
        }
        if (q.value != 2 || !address) std::abort();
        if (q.out.empty()) {
            // The leave request: an empty block after SET_ADDRESS of the
            // start address, the last download request.
            if (!options.leave || *address != options.address) std::abort();
            left = true;
            address.reset();
            continue;
        }
        const MemSegment* seg = find_segment(layout, *address);
        if (!seg || !(seg->memtype & DFUSE_WRITEABLE) || *address < options.address) std::abort();
        const size_t offset = *address - options.address;
        if (offset + q.out.size() > image.size() ||
            !std::equal(q.out.begin(), q.out.end(), image.begin() + static_cast<std::ptrdiff_t>(offset)))
            std::abort();
        if (q.result == static_cast<int>(q.out.size())) data += q.out.size();
        address.reset();
    }
    if (r >= 0 && !options.unprotect && data < image.size()) std::abort();
}

void run_status_loop(DfuInterface& dif) {
    PollBound bound;
    DfuStatus st;
    int last = 1;
    const int r = dfu_prepare_status_loop(&dif, nullptr, bound, st, last);
    check_failure(r, {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_OTHER});
    const auto& requests = usbfuzz::script().requests;
    // A device still busy with a block or its manifestation is asked again
    // without using up a round.
    auto busy = [](uint8_t s) {
        return s == DFU_STATE_dfuDNLOAD_SYNC || s == DFU_STATE_dfuDNBUSY || s == DFU_STATE_dfuMANIFEST_SYNC ||
               s == DFU_STATE_dfuMANIFEST;
    };
    size_t rounds = 0;
    uint8_t state = 0xFF;
    for (const Request& q : requests) {
        if (is_getstatus(q)) {
            state = q.answer.size() == 6 ? q.answer[4] : DFU_STATE_dfuERROR;
            if (!busy(state)) ++rounds;
        } else if (q.type == 0x21 && q.request == DFU_ABORT) {
            if (state != DFU_STATE_dfuDNLOAD_IDLE && state != DFU_STATE_dfuUPLOAD_IDLE) std::abort();
        } else if (q.type == 0x21 && q.request == DFU_CLRSTATUS) {
            if (state != DFU_STATE_dfuERROR) std::abort();
        } else {
            std::abort();
        }
    }
    if (rounds > 10 || (r == LIBUSB_ERROR_OTHER && rounds != 10) || last != requests.back().result)
        std::abort();
    if (r == 0 && (st.bState == DFU_STATE_dfuDNLOAD_IDLE || st.bState == DFU_STATE_dfuUPLOAD_IDLE ||
                   st.bState == DFU_STATE_dfuERROR || busy(st.bState)))
        std::abort();
    if (r != 0) return;
    const size_t before = requests.size();
    const bool ok = st.bStatus == DFU_STATUS_OK;
    const int settled = dfu_prepare_settle_status(&dif, nullptr, bound, st, last);
    check_failure(settled, {LIBUSB_ERROR_TIMEOUT});
    const auto& after = usbfuzz::script().requests;
    if (ok ? after.size() != before
           : after.size() != before + 2 || after[before].request != DFU_CLRSTATUS ||
                 !is_getstatus(after[before + 1]))
        std::abort();
}

void run_upload(DfuInterface& dif, int32_t xfer, int32_t expected) {
    static const int fd = ::memfd_create("upload", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    int32_t total = -1;
    const int r = dfuload_do_upload(&context(), &dif, xfer, expected, &total, DFULOAD_UPLOAD_PLAIN, fd);
    check_failure(r, {LIBUSB_ERROR_IO, LIBUSB_ERROR_OVERFLOW});
    uint16_t block = 0;
    std::vector<uint8_t> arrived;
    for (const Request& q : usbfuzz::script().requests) {
        if (q.type != 0xA1 || q.request != DFU_UPLOAD) continue;
        if (q.value != block++ || q.length != xfer) std::abort();
        if (q.result > 0) arrived.insert(arrived.end(), q.answer.begin(), q.answer.begin() + q.result);
    }
    if (r == 0) {
        if (total != static_cast<int32_t>(arrived.size()) || (expected && total > expected + xfer))
            std::abort();
        std::vector<uint8_t> stored(arrived.size() + 1);
        if (::pread(fd, stored.data(), stored.size(), 0) != static_cast<ssize_t>(arrived.size()) ||
            !std::equal(arrived.begin(), arrived.end(), stored.begin()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t mode = data[0] % 4;
    const int32_t xfer = 1 + (data[1] | data[2] << 8) % 1024;
    const size_t length = (data[3] | data[4] << 8) % 4096;
    const uint8_t pick = data[5];
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);

    usbfuzz::Script& s = usbfuzz::script();
    s = usbfuzz::Script{};
    s.data = data + 6;
    s.size = size - 6;
    DFU_Context& ctx = context();
    (void)ctx;
    DfuInterface dif;
    dif.dev_handle.reset(static_cast<libusb_device_handle*>(usbfuzz::fake_handle()));
    switch (mode) {
        case 0:
            run_dnload(dif, xfer, image);
            break;
        case 1:
            run_dfuse(dif, xfer, image, pick);
            break;
        case 2:
            run_status_loop(dif);
            break;
        default:
            run_upload(dif, xfer, static_cast<int32_t>(length));
            break;
    }
    (void)dif.dev_handle.release();  // no libusb handle to close
    return 0;
}
