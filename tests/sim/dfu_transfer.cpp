/*
 * Request handlers for DFU DNLOAD and UPLOAD. Each handler first checks the DfuMachine state and
 * stalls through refuse when the request is not allowed, then hands off to the DfuSe variant when
 * the machine has DfuSe memory. Otherwise it works on the camera's flash or on the upload source.
 * Accepted blocks and commands go to dfuDNLOAD-SYNC through taken and only record their problems
 * in pending_failure.
 */
#include "sim/dfu_transfer.h"

#include <algorithm>

#include "sim/camera_state.h"
#include "sim/dfu_request_codes.h"

namespace sim {

namespace {

using namespace dfu_request;

bool may_download(const DfuMachine& m) {
    return m.state == DfuState::dfuIDLE || m.state == DfuState::dfuDNLOAD_IDLE;
}

bool may_upload(const DfuMachine& m) {
    return m.state == DfuState::dfuIDLE || m.state == DfuState::dfuUPLOAD_IDLE;
}

Reply refuse(DfuMachine& m) {
    m.stalled_request();
    return Reply::stall();
}

// A block or command was taken: the sync state, then the busy polls.
Reply taken(DfuMachine& m, uint32_t min_busy) {
    m.state = DfuState::dfuDNLOAD_SYNC;
    // DfuSe passes 1, so it keeps at least one busy poll even when busy_polls is 0; plain DFU
    // passes 0 and uses busy_polls as it is.
    m.busy_left = std::max(m.busy_polls, min_busy);
    return Reply::ack();
}

Reply start_manifestation(DfuMachine& m) {
    m.state = DfuState::dfuMANIFEST_SYNC;
    ++m.download.completed;
    return Reply::ack();
}

uint32_t le32(std::span<const uint8_t> b) {
    // Reads a little-endian address from bytes 1..4, after the command byte of a 5-byte DfuSe
    // command.
    return uint32_t(b[1]) | uint32_t(b[2]) << 8 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 24;
}

Reply dfuse_command(CameraState& s, const ControlRequest& r) {
    DfuMachine& m = s.dfu;
    DfuseMemory& mem = *m.dfuse;
    const auto& d = r.out;
    if (d.size() == 5 && d[0] == 0x21) {
        // Set address moves the pointer only when a page holds that address; otherwise the pointer
        // stays where it was and errTARGET waits for the busy poll.
        if (!mem.page_at(le32(d)))
            m.pending_failure = DfuStatus::errTARGET;
        else
            mem.pointer = le32(d);
    } else if (d.size() == 5 && d[0] == 0x41) {
        if (!mem.erase_page(le32(d))) m.pending_failure = DfuStatus::errTARGET;
    } else if (d.size() == 1 && d[0] == 0x41) {
        mem.mass_erase();
    } else if (d.size() == 1 && d[0] == 0x92) {
        ++mem.unprotects;
        mem.mass_erase();
    } else {
        return refuse(m);
    }
    return taken(m, 1);
}

Reply dfuse_dnload(CameraState& s, const ControlRequest& r) {
    DfuMachine& m = s.dfu;
    const uint16_t block = r.setup.wValue;
    // Block 0 carries a command, and an empty one is refused; block 1 is never valid; any later
    // empty block ends the download.
    if (block == 0) return r.out.empty() ? refuse(m) : dfuse_command(s, r);
    if (block == 1) return refuse(m);
    if (r.out.empty()) return start_manifestation(m);  // leave

    DfuseMemory& mem = *m.dfuse;
    // Example: pointer 0x08000000, wTransferSize 1024 and block 3 give 0x08000400. The sum is
    // computed in 64 bits, so an address past 4 GiB counts as having no page.
    const uint64_t address =
        uint64_t(mem.pointer) + uint64_t(block - 2) * s.personality().functional.wTransferSize;
    const DfuseMemory::Page* p = address > UINT32_MAX ? nullptr : mem.page_at(static_cast<uint32_t>(address));
    // The checks run in this order and only record the failure; the data is still logged and the
    // block is acknowledged.
    if (!p) {
        m.pending_failure = DfuStatus::errTARGET;
    } else if (!(p->type & DfuseMemory::kWriteable)) {
        m.pending_failure = DfuStatus::errWRITE;
    } else if (!mem.write(static_cast<uint32_t>(address), r.out)) {
        m.pending_failure = DfuStatus::errPROG;
    }
    m.download.blocks.push_back(block);
    m.download.received.insert(m.download.received.end(), r.out.begin(), r.out.end());
    return taken(m, 1);
}

Reply dnload(CameraState& s, const ControlRequest& r) {
    DfuMachine& m = s.dfu;
    if (!may_download(m)) return refuse(m);
    if (m.dfuse) return dfuse_dnload(s, r);

    if (r.out.empty()) {
        if (m.state == DfuState::dfuIDLE) return refuse(m);  // nothing was downloaded
        return start_manifestation(m);
    }
    // A data block in dfuIDLE starts a new download, so the offset and the logs of the previous
    // one are dropped.
    if (m.state == DfuState::dfuIDLE) {
        m.download.offset = 0;
        m.download.blocks.clear();
        m.download.received.clear();
    }
    const uint16_t block = r.setup.wValue;
    // A write that the flash refuses wins over an injected fail_at_block status for the same
    // block.
    if (!s.flash.write(m.download.flash_base + m.download.offset, r.out)) {
        m.pending_failure = DfuStatus::errADDRESS;
    } else if (auto f = m.download.fail_at_block.find(block); f != m.download.fail_at_block.end()) {
        m.pending_failure = f->second;
    }
    m.download.offset += static_cast<uint32_t>(r.out.size());
    m.download.blocks.push_back(block);
    m.download.received.insert(m.download.received.end(), r.out.begin(), r.out.end());
    return taken(m, 0);
}

Reply dfuse_upload(CameraState& s, const ControlRequest& r) {
    DfuMachine& m = s.dfu;
    const uint16_t block = r.setup.wValue;
    // Block 0 answers with the command bytes and leaves uploaded unset.
    if (block == 0) {
        m.state = DfuState::dfuUPLOAD_IDLE;
        return Reply::in({0x00, 0x21, 0x41, 0x92});
    }
    if (block == 1) return refuse(m);
    const DfuseMemory& mem = *m.dfuse;
    const uint64_t address =
        uint64_t(mem.pointer) + uint64_t(block - 2) * s.personality().functional.wTransferSize;
    auto data =
        address > UINT32_MAX ? std::nullopt : mem.read(static_cast<uint32_t>(address), r.setup.wLength);
    // Only an unreadable start address fails here, and it goes to dfuERROR at once instead of
    // being deferred.
    if (!data) {
        m.fail(DfuStatus::errTARGET);
        return Reply::stall();
    }
    m.uploaded = true;
    m.state = data->size() < r.setup.wLength ? DfuState::dfuIDLE : DfuState::dfuUPLOAD_IDLE;
    return Reply::in(std::move(*data));
}

Reply upload(CameraState& s, const ControlRequest& r) {
    DfuMachine& m = s.dfu;
    if (!may_upload(m)) return refuse(m);
    if (m.dfuse) return dfuse_upload(s, r);

    if (m.state == DfuState::dfuIDLE) m.upload.offset = 0;
    std::span<const uint8_t> source =
        m.upload.source ? std::span<const uint8_t>(*m.upload.source) : s.flash.bytes();
    // The configured size is capped to the source, and the offset is clamped to it, so a read past
    // the end gives an empty block. Example: 100 bytes with wLength 64 give 64 bytes
    // (dfuUPLOAD-IDLE), then 36 (dfuIDLE); 128 bytes need a third, empty block to get back to
    // dfuIDLE.
    const uint32_t size = std::min<uint32_t>(m.upload.size.value_or(source.size()), source.size());
    const uint32_t offset = std::min(size, m.upload.offset);
    const uint32_t n = std::min<uint32_t>(r.setup.wLength, size - offset);
    std::vector<uint8_t> data(source.begin() + offset, source.begin() + offset + n);
    m.upload.offset = offset + n;
    m.uploaded = true;
    m.state = n < r.setup.wLength ? DfuState::dfuIDLE : DfuState::dfuUPLOAD_IDLE;
    return Reply::in(std::move(data));
}

}  // namespace

void install_dfu_transfer_requests(CameraTables& t) {
    t.requests.add(kOut, kDnload, Role::Dfu, dnload);
    t.requests.add(kIn, kUpload, Role::Dfu, upload);
}

}  // namespace sim
