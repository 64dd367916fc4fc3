// DfuSe downloads and uploads against a simulated DfuSe device.
#include <chrono>
#include <memory>

#include "../transfer/sim_fixture.h"
#include "dfuse/dfuse.h"
#include "dfuse_file_builder.h"
#include "sim/camera_state.h"
#include "sim/dfuse_memory.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"

namespace {

using sim::FaultRule;
using sim::Match;

// 4 pages of 1 KiB and 4 of 4 KiB from 0x08000000, a read-only page elsewhere.
sim::DfuseLayoutDef layout() {
    // Flash holds 4 × 1 KiB pages from 0x08000000 to 0x08000FFF, then 4 × 4 KiB pages from
    // 0x08001000 to 0x08004FFF. The tests below erase and write the 'g' pages, and the 'a' page at
    // 0x1FFF0000 is refused as not writeable.
    sim::DfuseLayoutDef l;
    l.name = "Internal Flash  ";
    l.blocks = {{0x08000000, {{4, 1024, 'g'}, {4, 4096, 'g'}}}, {0x1FFF0000, {{1, 1024, 'a'}}}};
    return l;
}

class DfuseSim : public TransferSim {
protected:
    // The alternate-setting name is the layout text unless name is given, and the transfer size is
    // kXfer. The DfuSe memory is seeded from l only after open, and the returned camera gives the
    // test access to its state.
    sim::Camera& open_dfuse(const sim::DfuseLayoutDef& l = layout(), std::string name = {}) {
        sim::CameraConfig c = sim::CameraConfig::dfu_camera();
        c.dfu = sim::dfuse_personality(sim::kSimVendorId, sim::kSimDfuProductId,
                                       {name.empty() ? l.text() : name});
        c.dfu.functional.wTransferSize = kXfer;
        sim::Camera& cam = open(c);
        cam.with_state([&](sim::CameraState& s) { s.dfu.dfuse.emplace(l); });
        return cam;
    }
    // Returns a copy taken under with_state, so later device activity does not change it; tests
    // read it again after each operation.
    sim::DfuseMemory memory(sim::Camera& cam) {
        return cam.with_state([](sim::CameraState& s) { return *s.dfu.dfuse; });
    }
    // Uploads into the fixture's temp file with the given option text, checks the return code and
    // returns what the file then holds.
    std::vector<uint8_t> upload(const char* options, int expect = 0) {
        EXPECT_EQ(dfuse_do_upload(handle_.context, &dif(), kXfer, temp_fd(), options), expect);
        return temp_contents();
    }
};

// Two elements (the first unaligned) are written after every page they
// overlap was erased once, and read back; the target for another alternate
// setting is skipped. A second download erases again.
TEST_F(DfuseSim, TwoElementsAreErasedOnceWrittenAndReadBack) {
    sim::Camera& cam = open_dfuse();
    const std::vector<uint8_t> e1 = pattern(1500, 1), e2 = pattern(9000, 2);
    const DfuFile file = dfuse_record(dfuse_file({
        {1, "Other", {{0x1FFF0000, pattern(16)}}},
        {0, "Firmware", {{0x08000100, e1}, {0x08000C00, e2}}},
    }));

    EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), 0);

    sim::DfuseMemory mem = memory(cam);
    // e1 runs from 0x08000100 to 0x080006DB, over the 1 KiB pages at 0x08000000 and 0x08000400. e2
    // runs 9000 bytes from 0x08000C00 to 0x08002F27, over the page at 0x08000C00 and the 4 KiB
    // pages at 0x08001000 and 0x08002000. The page at 0x08000800 lies between them and is never
    // erased.
    const std::vector<uint32_t> pages = {0x08000000, 0x08000400, 0x08000C00, 0x08001000, 0x08002000};
    EXPECT_EQ(mem.erase_log, pages);
    EXPECT_EQ(mem.peek(0x08000100, 1500), e1);
    EXPECT_EQ(mem.peek(0x08000C00, 9000), e2);
    EXPECT_EQ(mem.peek(0x08000000, 0x100), std::vector<uint8_t>(0x100, 0xFF));  // erased, not written
    EXPECT_EQ(mem.peek(0x08000800, 0x400), std::vector<uint8_t>(0x400, 0x00));  // never touched
    EXPECT_EQ(mem.peek(0x1FFF0000, 16), std::vector<uint8_t>(16, 0x00));
    EXPECT_EQ(cam.dfu_state(), sim::DfuState::dfuIDLE);

    // The last progress report is the second element finishing, 9000 of 9000; erase reports use
    // the padded name "Erase   ".
    const auto calls = progress();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "Download");
    EXPECT_EQ(calls.back().done, 9000);
    EXPECT_EQ(calls.back().total, 9000);
    bool erase_reported = false;
    for (const auto& p : calls) erase_reported = erase_reported || p.operation == "Erase   ";
    EXPECT_TRUE(erase_reported);

    EXPECT_EQ(upload("0x08000100:1500"), e1);
    EXPECT_EQ(upload("0x08000C00:9000"), e2);
    // Without a length: up to the end of the address's segment.
    EXPECT_EQ(upload("0x08000C00"), std::vector<uint8_t>(e2.begin(), e2.begin() + 1024));

    // Each operation erases what it writes, whatever an earlier one erased.
    EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), 0);
    mem = memory(cam);
    // All 5 pages are erased again, giving 10 entries in the log.
    EXPECT_EQ(mem.erase_log.size(), 2 * pages.size());
    EXPECT_EQ(mem.peek(0x08000C00, 9000), e2);
}

// An element without data writes nothing; its progress reports keep a total
// of at least 1, as every transfer's do (callers divide by it).
TEST_F(DfuseSim, EmptyElementReportsProgressOfOne) {
    sim::Camera& cam = open_dfuse();
    const DfuFile file = dfuse_record(dfuse_file({{0, "Firmware", {{0x08000100, {}}}}}));

    EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), 0);

    // No page is erased for an element with no data.
    EXPECT_TRUE(memory(cam).erase_log.empty());
    const auto calls = progress();
    ASSERT_FALSE(calls.empty());
    for (const auto& p : calls) {
        EXPECT_GE(p.total, 1) << p.operation;
        EXPECT_LE(p.done, p.total) << p.operation;
    }
}

// A chunk that starts in one page and reaches into the next erases both;
// the chunk after it starts in an erased page and reaches the element's last
// page: every overlapped page is erased exactly once.
TEST_F(DfuseSim, ChunkReachingTheLastPageErasesEveryPageOnce) {
    sim::Camera& cam = open_dfuse();
    // 0x700 bytes from 0x08000200 end at 0x080008FF, covering the 1 KiB pages at 0x08000000,
    // 0x08000400 and 0x08000800.
    const std::vector<uint8_t> data = pattern(0x700, 4);
    const DfuFile file = dfuse_record(dfuse_file({{0, "", {{0x08000200, data}}}}));
    EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), 0);
    const sim::DfuseMemory mem = memory(cam);
    EXPECT_EQ(mem.erase_log, (std::vector<uint32_t>{0x08000000, 0x08000400, 0x08000800}));
    EXPECT_EQ(mem.peek(0x08000200, 0x700), data);
}

// Segments that do not start on their own page size: the page of the
// element's address begins in the segment before. Its erase is refused,
// whether that memory is read-only or erasable, and nothing is erased.
TEST_F(DfuseSim, PageBeginningBeforeItsSegmentIsNotErased) {
    for (char first : {'a', 'g'}) {
        SCOPED_TRACE(first);
        sim::DfuseLayoutDef l;
        l.name = "Internal Flash  ";
        // 3 × 1 KiB end at 0x08000BFF, so the 4 KiB segment starts at 0x08000C00, which is not a
        // multiple of 4096; the 4 KiB page holding 0x08000C00 would begin at 0x08000000, inside
        // the first segment.
        l.blocks = {{0x08000000, {{3, 1024, first}, {2, 4096, 'g'}}}};
        sim::Camera& cam = open_dfuse(l);
        const DfuFile file = dfuse_record(dfuse_file({{0, "", {{0x08000C00, pattern(16)}}}}));
        EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), -22);
        EXPECT_TRUE(memory(cam).erase_log.empty());
        // The refusal comes before any DNLOAD request reaches the device.
        EXPECT_EQ(device().log().count(kDnload), 0u);
        // The handle is finalized and the bus settled so the next iteration can open the device
        // again.
        DFU_Finalize(&handle_);
        bus_.settle();
    }
}

// A small element inside one page: ERASE_PAGE of that page, SET_ADDRESS, one
// data block numbered 2, each followed by status polls; then ABORT to idle.
TEST_F(DfuseSim, SmallElementSendsEraseAddressAndOneBlock) {
    open_dfuse();
    const std::vector<uint8_t> data = pattern(10);
    const DfuFile file = dfuse_record(dfuse_file({{0, "", {{0x08000100, data}}}}));
    EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), 0);

    // The first two blocks carry a command byte and then the address little-endian: 0x41 with the
    // page start 0x08000000, then 0x21 with the element address 0x08000100; data follows as block
    // 2.
    const auto blocks = device().log().controls(kDnload);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].setup.wValue, 0);
    EXPECT_EQ(blocks[0].out, (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(blocks[1].setup.wValue, 0);
    EXPECT_EQ(blocks[1].out, (std::vector<uint8_t>{0x21, 0x00, 0x01, 0x00, 0x08}));
    EXPECT_EQ(blocks[2].setup.wValue, 2);
    EXPECT_EQ(blocks[2].out, data);
    // Two status polls follow each of the three DNLOAD blocks, and one follows ABORT: 3 × 2 + 1 =
    // 7.
    EXPECT_EQ(device().log().count(kGetStatus), 3u * 2 + 1);
    EXPECT_EQ(device().log().count(Match::request(0x21, DFU_ABORT)), 1u);
}

// Without options the upload reads from the device's address, at most 16384 bytes.
TEST_F(DfuseSim, UploadWithoutOptionsIsLimited) {
    sim::Camera& cam = open_dfuse();
    const std::vector<uint8_t> content = pattern(20 * 1024, 9);
    // 20 KiB are placed at the start of flash, more than the 16384-byte limit, so the cut shows.
    cam.with_state([&](sim::CameraState& s) { s.dfu.dfuse->poke(0x08000000, content); });
    EXPECT_EQ(upload(nullptr), std::vector<uint8_t>(content.begin(), content.begin() + 16384));
    const auto blocks = device().log().controls(kUpload);
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks.front().setup.wValue, 2);
    // Upload blocks are numbered from 2, so 16 blocks run from 2 to 17.
    EXPECT_EQ(blocks.back().setup.wValue, 17);
    EXPECT_TRUE(logged("Unbound upload not supported on DfuSe devices"));

    // Memory that may not be read.
    EXPECT_TRUE(upload("0x30000000:16", kDfuErrInvalid).empty());
    EXPECT_TRUE(logged("Page at 0x30000000 is not readable"));
    // An unknown modifier refuses the whole option text, even after valid address, length and
    // leave.
    EXPECT_TRUE(upload("0x08000000:0x10:leave:bogus", kDfuErrInvalid).empty());
}

TEST_F(DfuseSim, FailuresEndInAFailureCode) {
    // Matches the first data block, number 2, sent to the device.
    const auto data_block = [](const sim::ControlRequest& r) {
        return r.setup.bmRequestType == 0x21 && r.setup.bRequest == DFU_DNLOAD && r.setup.wValue == 2;
    };
    // Matches a DNLOAD block 0 whose command byte is 0x21, the SET_ADDRESS request seen in the
    // small-element test.
    const auto set_address = [](const sim::ControlRequest& r) {
        return r.setup.bRequest == DFU_DNLOAD && r.setup.wValue == 0 && !r.out.empty() && r.out[0] == 0x21;
    };
    // Rewrites a GetStatus reply's status byte and its state byte, which is at index 4.
    const auto error_status = [](uint8_t status) {
        return sim::fault::rewrite([status](sim::Reply& r) {
            r.data[0] = status;
            r.data[4] = 10;
        });
    };
    struct Case {
        const char* what;
        std::vector<TargetSpec> targets;
        std::function<void(sim::Camera&, sim::UsbDevice&)> arrange;
        int result;
        const char* log;
        bool sends;  // any DNLOAD reaches the device
    };
    const std::vector<uint8_t> ten = pattern(10);
    // Address checks come before any request: 0x30000000 lies outside the layout, 0x1FFF0000 + 9
    // falls on the 'a' page, and 0x08004F00 + 0x200 - 1 = 0x080050FF passes the last page, which
    // ends at 0x08004FFF. 0x07FFFF00 starts before flash, and 0xFFFFFFF8 + 10 passes 4 GiB.
    const Case cases[] = {
        {"no target for this alternate setting",
         {{1, "", {{0x08000000, ten}}}},
         {},
         kDfuErrInvalid,
         "No image for alternate setting 0",
         false},
        {"address outside the layout",
         {{0, "", {{0x30000000, ten}}}},
         {},
         kDfuErrInvalid,
         "Last page at 0x30000009 is not writeable",
         false},
        {"read-only memory",
         {{0, "", {{0x1FFF0000, ten}}}},
         {},
         kDfuErrInvalid,
         "Last page at 0x1fff0009 is not writeable",
         false},
        {"element running past the memory",
         {{0, "", {{0x08004F00, pattern(0x200)}}}},
         {},
         kDfuErrInvalid,
         "Last page at 0x080050ff is not writeable",
         false},
        {"element starting before the memory",
         {{0, "", {{0x07FFFF00, pattern(0x200)}}}},
         {},
         kDfuErrInvalid,
         "Page at 0x07ffff00 is not writeable",
         false},
        {"element beyond 4 GiB",
         {{0, "", {{0xFFFFFFF8, ten}}}},
         {},
         kDfuErrInvalid,
         "is not writeable",
         false},
        {"erase fails",
         {{0, "", {{0x08000000, ten}}}},
         [&](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::at(kGetStatus, error_status(4), 2)); },
         -1,
         "ERASE_PAGE not correctly executed",
         true},
        {"set address stalled",
         {{0, "", {{0x08000000, ten}}}},
         [&](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::on(set_address, sim::fault::stall())); },
         LIBUSB_ERROR_PIPE,
         "Error during special command \"SET_ADDRESS\" download",
         true},
        {"block written over memory not erased",
         {{0, "", {{0x08000000, ten}, {0x08000004, ten}}}},
         {},
         kDfuErrInvalid,
         "Failed to write whole chunk: -1 of 10 bytes",
         true},
        {"device vanishes at a data block",
         {{0, "", {{0x08000000, ten}}}},
         [&](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::on(data_block, sim::fault::vanish())); },
         kDfuErrInvalid,
         "Failed to write whole chunk",
         true},
        {"longest poll timeout in the status after the final abort",
         {{0, "", {{0x08000000, ten}}}},
         [](sim::Camera&, sim::UsbDevice& d) {
             // aborted is shared so the matcher remembers that ABORT was seen; only GetStatus
             // replies after it get all three poll-timeout bytes set to 0xFF, the longest timeout
             // they can hold.
             auto aborted = std::make_shared<bool>(false);
             d.inject(FaultRule::on(
                 [aborted](const sim::ControlRequest& r) {
                     if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == DFU_ABORT) *aborted = true;
                     return *aborted && r.setup.bmRequestType == 0xA1 && r.setup.bRequest == DFU_GETSTATUS;
                 },
                 sim::fault::rewrite([](sim::Reply& r) { r.data[1] = r.data[2] = r.data[3] = 0xFF; })));
         },
         LIBUSB_ERROR_TIMEOUT,
         "Device busy for too long after abort",
         true},
        {"device stays busy after a command",
         {{0, "", {{0x08000000, ten}}}},
         [](sim::Camera& c, sim::UsbDevice&) {
             c.with_state([](sim::CameraState& s) {
                 // UINT32_MAX busy polls keep the device busy for the whole test, and each poll
                 // asks for 500 ms, so only the busy budget ends the wait.
                 s.dfu.busy_polls = UINT32_MAX;
                 s.dfu.poll_timeout_ms = 500;
             });
         },
         LIBUSB_ERROR_TIMEOUT,
         "Device stuck after special command request",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Camera& cam = open_dfuse();
        if (c.arrange) c.arrange(cam, device());
        const DfuFile file = dfuse_record(dfuse_file(c.targets));
        // slept_ms totals the simulated clock's sleeps; the difference must stay within
        // kDfuBusyBudgetMs plus a second, and real time under 10 seconds, so no failure waits out
        // the timeouts the device asks for.
        const uint64_t slept = clock_->slept_ms();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), kXfer, &file, nullptr), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_LE(clock_->slept_ms() - slept, kDfuBusyBudgetMs + 1000);
        EXPECT_TRUE(logged(c.log)) << c.log;
        // sends tells apart failures found before any request from failures during the transfer.
        EXPECT_EQ(device().log().count(kDnload) > 0, c.sends);
        DFU_Finalize(&handle_);
        bus_.settle();
    }
}

TEST_F(DfuseSim, UnusableInputIsRefusedBeforeAnyRequest) {
    struct Case {
        const char* what;
        std::string name;  // alternate-setting name; empty: the layout's
        std::vector<uint8_t> payload;
        int32_t xfer;
        int result;
        const char* log;
    };
    // One 10-byte element; cut drops 3 of its data bytes, so the element's size field runs past
    // the file.
    const std::vector<uint8_t> good = dfuse_file({{0, "", {{0x08000000, pattern(10)}}}});
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 3);
    std::vector<uint8_t> plain = pattern(400);
    // The bad layout's zero-size block leaves nothing to parse, 2 bytes cannot hold the 11-byte
    // header, and a transfer size of 0 is refused with LIBUSB_ERROR_INVALID_PARAM.
    const Case cases[] = {
        {"layout that cannot be parsed", "@Flash/0x08000000/04*000Kg", good, kXfer, kDfuErrInvalid,
         "Failed to parse memory layout"},
        {"element cut short", "", cut, kXfer, kDfuErrInvalid, "File too small for element size"},
        {"not a DfuSe file", "", plain, kXfer, kDfuErrInvalid, "No valid DfuSe signature"},
        {"tiny file",
         "",
         {'D', 'f'},
         kXfer,
         kDfuErrInvalid,
         "Corrupt DfuSe file: Cannot read 11 bytes from 2 bytes"},
        {"transfer size 0", "", good, 0, LIBUSB_ERROR_INVALID_PARAM, "Invalid transfer size 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Camera& cam = open_dfuse(layout(), c.name);
        const DfuFile file = dfuse_record(c.payload);
        EXPECT_EQ(dfuse_do_dnload(handle_.context, &dif(), c.xfer, &file, nullptr), c.result);
        EXPECT_TRUE(logged(c.log)) << c.log;
        // Each refusal happens before any DNLOAD is sent, so nothing is erased either.
        EXPECT_EQ(device().log().count(kDnload), 0u);
        EXPECT_TRUE(memory(cam).erase_log.empty());
        DFU_Finalize(&handle_);
    }
}

}  // namespace
