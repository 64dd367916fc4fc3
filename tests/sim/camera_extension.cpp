/*
 * Adds the vendor-extension behaviour to a camera's request table, wrapping the DFU-mode UPLOAD
 * and DNLOAD handlers it finds and adding a run-time UPLOAD handler, and gives tests helpers to
 * lay a parameter image into the flash, read its string slots back and build symbol-file
 * containers. All of it works on CameraState: the symbol file and applied downloads live in its
 * ExtensionState, the parameter image in its Flash, and ISP blocks advance its DfuMachine.
 */
#include "sim/camera_extension.h"

#include <algorithm>
#include <memory>

#include "sim/camera.h"
#include "sim/camera_state.h"
#include "sim/dfu_request_codes.h"

namespace sim {

namespace {

using namespace dfu_request;
constexpr uint16_t kSymbolFirstBlock = 0x1000;

constexpr uint32_t kArea = 4096;
constexpr uint32_t kIspHeader = 8192;

void put_be16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put_be32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_le32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Starts from 0x78, not 0, so an all-zero range sums to 0x78; callers keep from + count within b.
uint8_t xor_sum(std::span<const uint8_t> b, size_t from, size_t count) {
    uint8_t sum = 0x78;
    for (size_t i = from; i < from + count; ++i) sum ^= b[i];
    return sum;
}

// ---- Symbol file ---------------------------------------------------------

Reply symbol_block(CameraState& s, const ControlRequest& r) {
    if (!s.extension.symbol_file) return Reply::stall();
    const std::vector<uint8_t>& file = *s.extension.symbol_file;
    // Callers only pass wValue of 0x1000 or more, so the subtraction does not wrap, and 64-bit
    // math keeps block times wLength from overflowing: wValue 0x1002 with wLength 64 reads bytes
    // 128-191.
    const uint64_t offset = uint64_t(r.setup.wValue - kSymbolFirstBlock) * r.setup.wLength;
    if (r.setup.wValue == kSymbolFirstBlock) ++s.extension.symbol_uploads;
    // Both ends are clamped to the file size, so a block past the end answers zero bytes and the
    // last block may be short.
    const uint64_t from = std::min<uint64_t>(offset, file.size());
    const uint64_t to = std::min<uint64_t>(from + r.setup.wLength, file.size());
    return Reply::in(std::vector<uint8_t>(file.begin() + from, file.begin() + to));
}

// ---- Parameter downloads -------------------------------------------------

struct IspDownload {
    bool active = false;
    std::vector<uint8_t> bytes;  // the whole download, header included
};

// The camera's check of an ISP header (first block of a download).
bool isp_header_valid(const CameraState& s, std::span<const uint8_t> h) {
    if (h.size() < 260 || h[0] != 0x03 || h[1] != 0xE8) return false;
    const uint8_t type = h[2];
    if (type != 'A' && type != '>') return false;
    if (h[37] != 2 || h[38] != 0 || h[39] != 0 || h[40] != 0 || h[41] != 1 || h[42] != 0) return false;
    if (h[45] != 0 || h[46] != 1 || h[47] != 0) return false;
    if (h[63] != xor_sum(h, 0, type == 'A' ? 58 : 62)) return false;
    const auto count = s.flash.read(6, 1);
    // The block-count byte must equal flash byte 6 minus 1 in 8-bit arithmetic: flash 2 needs 1,
    // flash 0 needs 0xFF; an unreadable flash fails the header.
    if (!count || h[36] != static_cast<uint8_t>((*count)[0] - 1)) return false;
    if (type == '>') {
        if (h[127] != xor_sum(h, 64, 4)) return false;
        const Personality& dfu = s.config.dfu;
        // The DFU-mode vid fills the high half and the pid the low half before the XOR; the header
        // stores the word little-endian in bytes 256-259.
        const uint32_t want = ((uint32_t(dfu.vid) << 16) + dfu.pid) ^ 0x5A2E91C4u;
        const uint32_t got =
            uint32_t(h[256]) | uint32_t(h[257]) << 8 | uint32_t(h[258]) << 16 | uint32_t(h[259]) << 24;
        if (got != want) return false;
    }
    return true;
}

// A data block of an ISP download: kept, the DFU states as for any block.
Reply isp_block(CameraState& s, const ControlRequest& r, IspDownload& isp) {
    DfuMachine& m = s.dfu;
    isp.bytes.insert(isp.bytes.end(), r.out.begin(), r.out.end());
    m.download.offset += static_cast<uint32_t>(r.out.size());
    m.download.blocks.push_back(r.setup.wValue);
    m.download.received.insert(m.download.received.end(), r.out.begin(), r.out.end());
    // The flash is not written here; the bytes wait in isp for apply_isp while the machine reports
    // this block like any other.
    m.state = DfuState::dfuDNLOAD_SYNC;
    m.busy_left = m.busy_polls;
    return Reply::ack();
}

// The zero-length block: the data goes to its place.
bool apply_isp(CameraState& s, const IspDownload& isp) {
    if (isp.bytes.size() < kIspHeader) return false;
    const uint32_t place = uint32_t(isp.bytes[43]) << 8 | isp.bytes[44];
    ParameterDownload d;
    d.type = isp.bytes[2];
    // Bytes 43-44 give the place in 4096-byte units, so place 3 writes at 12288; a download of
    // exactly 8192 bytes applies empty data.
    d.offset = place * kArea;
    d.data.assign(isp.bytes.begin() + kIspHeader, isp.bytes.end());
    if (!s.flash.write(d.offset, d.data)) return false;
    s.extension.parameter_downloads.push_back(std::move(d));
    return true;
}

RequestHandler isp_dnload(RequestHandler inner) {
    // Shared so every copy of the returned handler sees the one download in progress across its
    // blocks.
    auto isp = std::make_shared<IspDownload>();
    return [inner = std::move(inner), isp](CameraState& s, const ControlRequest& r) {
        DfuMachine& m = s.dfu;
        const bool may = m.state == DfuState::dfuIDLE || m.state == DfuState::dfuDNLOAD_IDLE;
        if (m.dfuse || !may) return inner(s, r);
        // Only a data block sent in dfuIDLE starts a new download, dropping any earlier ISP one;
        // without the 0x03 0xE8 tag it stays a plain download for the wrapped handler.
        if (m.state == DfuState::dfuIDLE && !r.out.empty()) {
            isp->active = false;
            isp->bytes.clear();
            if (r.out.size() >= 2 && r.out[0] == 0x03 && r.out[1] == 0xE8) {
                if (!isp_header_valid(s, r.out)) {
                    m.fail(DfuStatus::errFILE);
                    return Reply::stall();
                }
                isp->active = true;
                m.download.offset = 0;
                m.download.blocks.clear();
                m.download.received.clear();
            }
        }
        if (!isp->active) return inner(s, r);
        // Active ISP data blocks bypass the wrapped handler, so nothing is written from the
        // download's flash base.
        if (!r.out.empty()) return isp_block(s, r, *isp);
        isp->active = false;
        if (!apply_isp(s, *isp)) {
            m.fail(DfuStatus::errADDRESS);
            return Reply::stall();
        }
        return inner(s, r);  // manifestation as for any download
    };
}

}  // namespace

void write_parameter_sector(CameraState& s, const ParameterSectorLayout& l) {
    const uint32_t area = l.string_area;
    // The image is at least image_size bytes and always reaches past both 4096-byte areas after
    // string_area; bytes not written stay 0xFF.
    std::vector<uint8_t> image(std::max<uint32_t>(l.image_size, area + 2 * kArea), 0xFF);
    image[0] = 0x95;
    image[1] = 0x28;
    image[6] = l.block_count;
    image[7] = l.entry_index;
    image[10] = l.type;
    // Entries are 48 bytes for type '>' and 44 otherwise; the defaults ('A', 2 blocks, entry 1)
    // put entries at 16, 60 and 104 holding 0x100, 0x400 and 0x120.
    const uint32_t entry_size = l.type == '>' ? 48 : 44;
    for (uint32_t i = 0; i <= std::max<uint32_t>(l.block_count, l.entry_index); ++i) {
        const uint32_t at = 16 + entry_size * i;
        if (at + 4 <= image.size()) put_be32(image, at, i == l.entry_index ? l.section : 0x100 + 0x10 * i);
    }
    // With the defaults 0x803000 lands at 0x538; writes that would run past the image are skipped.
    if (l.section + 316 <= image.size()) put_be32(image, l.section + 312, area | 0x800000);

    if (l.initialised) {
        std::copy_n("MIRL", 4, image.begin() + area);
        image[area + 5] = 4;
        CameraState runtime_view;
        runtime_view.config = s.config;
        runtime_view.mode = Mode::Runtime;
        const std::vector<uint8_t> desc = device_descriptor(runtime_view);
        std::copy_n(desc.begin(), std::min<size_t>(desc.size(), 18), image.begin() + area + 128);
        std::copy(l.slot_index.begin(), l.slot_index.end(), image.begin() + area + 142);
        for (uint32_t slot = 0; slot < 4; ++slot) {
            const std::string& text = l.texts[slot];
            const uint32_t d = area + 192 + 64 * slot;
            // At most 30 UTF-16 units, so bLength stays within the 64-byte slot; "SIM0001" gives
            // bLength 16 with each high byte 0.
            const uint32_t units = static_cast<uint32_t>(std::min<size_t>(text.size(), 30));
            image[d] = static_cast<uint8_t>(2 * units + 2);
            image[d + 1] = 3;
            for (uint32_t i = 0; i < units; ++i) {
                image[d + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
                image[d + 3 + 2 * i] = 0;
            }
            put_be16(image, area + 64 + 6 * slot, static_cast<uint16_t>(2 * units + 2));
            put_be32(image, area + 64 + 6 * slot + 2, (d) | 0x800000);
        }
    }
    // The second 4096-byte area gets this pattern whether or not the string area was initialised.
    for (uint32_t i = 0; i < kArea; ++i) image[area + kArea + i] = static_cast<uint8_t>(i * 13 + 5);

    s.flash.write(0, image);
    s.flash.parameter_offset = area;
    s.flash.parameter_size = 2 * kArea;
    s.dfu.upload.size = l.image_size;
}

std::optional<std::string> parameter_string(const Flash& flash, uint32_t string_area, unsigned slot) {
    auto d = flash.read(string_area + 192 + 64 * slot, 64);
    if (!d || (*d)[1] != 3 || (*d)[0] < 2 || (*d)[0] > 64) return std::nullopt;
    std::string text;
    // Reads little-endian units up to bLength: bLength 16 yields 7 characters, and an odd bLength
    // drops its last byte.
    for (uint32_t i = 2; i + 1 < (*d)[0]; i += 2) {
        const uint16_t unit = uint16_t((*d)[i] | (*d)[i + 1] << 8);
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::vector<uint8_t> symbol_container(const std::string& text) {
    std::vector<uint8_t> frame;
    put_le32(frame, 0x184D2204);
    frame.push_back(0x60);  // version 01, independent blocks
    frame.push_back(0x40);  // 64 KB blocks
    frame.push_back(0x00);  // header checksum (not checked by the reader)
    for (size_t at = 0; at < text.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, text.size() - at);
        put_le32(frame, static_cast<uint32_t>(n) | 0x80000000u);  // stored block
        frame.insert(frame.end(), text.begin() + at, text.begin() + at + n);
    }
    put_le32(frame, 0);  // end mark

    // The header holds "SADR" and then the frame length as zero-padded decimal digits: a 5000-byte
    // text makes a 9019-byte frame, written "9019".
    std::vector<uint8_t> out(16, 0);
    const std::string length = std::to_string(frame.size());
    std::copy_n("SADR", 4, out.begin());
    std::copy(length.begin(), length.end(), out.begin() + 4);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

void install_extension_requests(CameraTables& t) {
    t.requests.add(kIn, kUpload, Role::DfuRuntime, [](CameraState& s, const ControlRequest& r) {
        if (r.setup.wValue < kSymbolFirstBlock) return Reply::stall();
        return symbol_block(s, r);
    });
    // Only a handler already in the table is wrapped, copied into the new one, so this must run
    // after the DFU-mode handlers are installed.
    if (const RequestHandler* found = t.requests.find(kIn, kUpload, Role::Dfu)) {
        t.requests.add(kIn, kUpload, Role::Dfu, [inner = *found](CameraState& s, const ControlRequest& r) {
            if (r.setup.wValue >= kSymbolFirstBlock && !s.dfu.dfuse && s.extension.symbol_file)
                return symbol_block(s, r);
            return inner(s, r);
        });
    }
    if (const RequestHandler* found = t.requests.find(kOut, kDnload, Role::Dfu)) {
        t.requests.add(kOut, kDnload, Role::Dfu, isp_dnload(*found));
    }
}

}  // namespace sim
