/*
 * Writes one DfuSe element to the device in two passes over the same address range, stepping by
 * xfer_size. The first pass erases every erasable page that the bytes touch, using the segments in
 * op.layout. The second pass sends each chunk with its own SET_ADDRESS. Progress goes to op.ctx,
 * first as "Erase   " and then as "Download". The result is 0, the first negative command result,
 * or kDfuErrInvalid, and nothing is erased if the last byte is not writeable.
 */
#include <algorithm>

#include "core/log.h"
#include "core/results.h"
#include "dfuse/dfuse.h"
#include "transfer/dfu_progress.h"

namespace {
constexpr const char* kName = "dfuse_dnload_element";
constexpr const char* kErase = "Erase   ";
}  // namespace

int dfuse_dnload_element(DfuseOperation& op, DfuInterface* dif, uint32_t address, int32_t size,
                         const uint8_t* data, int32_t xfer_size) {
    DFU_LogCallback log = dfu_global_log_sink();
    // A size of 0 with null data passes these checks, and the loops below then run zero times.
    if (size < 0 || xfer_size <= 0 || (size > 0 && !data)) return kDfuErrInvalid;
    // The sum is done in 64 bits so it cannot wrap: address 0xFFFFFFF0 with size 0x20 gives
    // 0x100000010, which the next check rejects.
    const uint64_t end = uint64_t(address) + uint64_t(size);  // one past the last byte
    // The size > 0 guard matters because with size 0 and address 0, end - 1 wraps to UINT64_MAX.
    if (end - 1 > UINT32_MAX && size > 0) {
        DFU_LOG_AS(log, kName, "Last page at 0x%08x is not writeable", static_cast<uint32_t>(end - 1));
        return kDfuErrInvalid;
    }
    if (size > 0) {
        // The last byte is checked before any erase, so an element that runs off writeable memory
        // fails without touching the device.
        const MemSegment* last = find_segment(op.layout, static_cast<uint32_t>(end - 1));
        if (!last || !(last->memtype & DFUSE_WRITEABLE)) {
            DFU_LOG_AS(log, kName, "Last page at 0x%08x is not writeable", static_cast<uint32_t>(end - 1));
            return kDfuErrInvalid;
        }
    }

    // Erase every page the data overlaps, chunk by chunk.
    dfu_progress(op.ctx, kErase, 0, 1);
    for (uint64_t p = address; p < end; p += uint64_t(xfer_size)) {
        const uint64_t chunk_end = std::min(end, p + uint64_t(xfer_size));
        // The inner loop walks pages, not bytes. With a pagesize of 0x4000, a = 0x08004100 gives
        // page 0x08004000, and the next a is 0x08008000. A page larger than xfer_size is met again
        // by the next chunk, and only the op.last_erased_page comparison can skip it.
        for (uint64_t a = p; a < chunk_end;) {
            const MemSegment* seg = find_segment(op.layout, static_cast<uint32_t>(a));
            if (!seg || !(seg->memtype & DFUSE_WRITEABLE)) {
                DFU_LOG_AS(log, kName, "Page at 0x%08x is not writeable", static_cast<uint32_t>(a));
                return kDfuErrInvalid;
            }
            const uint32_t page = dfuse_page_start(*seg, static_cast<uint32_t>(a));
            // A segment that does not start on its own page size: the page
            // would begin in memory before the segment, which its erase
            // would wipe while the segment's own bytes stay unerased.
            if ((seg->memtype & DFUSE_ERASABLE) && page < seg->start) {
                DFU_LOG_AS(log, kName, "Page at 0x%08x begins before its segment at 0x%08x", page,
                           seg->start);
                return -22;
            }
            if ((seg->memtype & DFUSE_ERASABLE) && op.last_erased_page != page) {
                const int r = dfuse_special_command(op, dif, page, ERASE_PAGE);
                if (r < 0) return r;
            }
            a = uint64_t(page) + seg->pagesize;
        }
        // The done value is the chunk's start offset, so the last report in this loop stays below
        // size.
        dfu_progress(op.ctx, kErase, static_cast<int64_t>(p - address), size);
    }
    // An element without data ends at 0 of 1: a total is never 0.
    const int64_t total = std::max<int32_t>(size, 1);
    dfu_progress(op.ctx, kErase, size, total);

    dfu_progress(op.ctx, "Download", 0, 1);
    for (uint64_t p = address; p < end; p += uint64_t(xfer_size)) {
        // With size 5000 and xfer_size 2048, the chunks are 2048, 2048 and 904.
        const int32_t chunk = static_cast<int32_t>(std::min(end, p + uint64_t(xfer_size)) - p);
        dfu_progress(op.ctx, "Download", static_cast<int64_t>(p - address), size);
        int r = dfuse_special_command(op, dif, static_cast<uint32_t>(p), SET_ADDRESS);
        if (r < 0) return r;
        r = dfuse_dnload_chunk(dif, data + (p - address), chunk);
        // A short count and a negative libusb result both end here as kDfuErrInvalid.
        if (r != chunk) {
            DFU_LOG_AS(log, kName, "Failed to write whole chunk: %i of %i bytes", r, chunk);
            return kDfuErrInvalid;
        }
    }
    dfu_progress(op.ctx, "Download", size, total);
    return 0;
}
