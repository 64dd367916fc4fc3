// The plain DFU block loops against a simulated camera in DFU mode.
#include <chrono>
#include <cstring>

#include "sim/camera_state.h"
#include "sim_fixture.h"
#include "transfer/dfuload.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"

namespace {

using sim::CameraConfig;
using sim::DfuState;
using sim::DfuStatus;
using sim::FaultRule;
using sim::Match;

// A loaded record: body (prefix included) followed by a 16-byte suffix.
DfuFile make_file(const std::vector<uint8_t>& body, int32_t prefix_size = 0) {
    DfuFile f;
    f.image = body;
    const uint8_t suffix[16] = {0x00, 0x01, 0x23, 0x0B, 0xE3, 0x2F, 0x00, 0x01,
                                'U',  'F',  'D',  16,   0,    0,    0,    0};
    // The suffix goes after the whole body, so the record is the body plus 16 bytes. The download
    // test expects these 16 bytes never to reach the flash, where they read back as 0xFF.
    f.image.insert(f.image.end(), std::begin(suffix), std::end(suffix));
    // The record's sizes must agree with its image. A 100-byte body gives total_size 116.
    // TransferSizeZeroOrLessIsRefused breaks this on purpose by setting total_size to 1000.
    f.total_size = static_cast<int32_t>(f.image.size());
    f.suffix_size = 16;
    // prefix_size only marks the first bytes of the body. Those bytes stay in the image and are
    // sent with the rest.
    f.prefix_size = prefix_size;
    return f;
}

// Builds the DFU-mode camera the loops run against. wTransferSize is set to kXfer, so the device's
// block size equals the one passed to the loops. tolerant sets the manifestation-tolerant bit,
// which decides whether after a download the device ends in dfuIDLE or is reset back to run-time
// mode.
CameraConfig camera(bool tolerant) {
    CameraConfig c = CameraConfig::dfu_camera();
    c.dfu.functional.wTransferSize = kXfer;
    if (tolerant) c.dfu.functional.bmAttributes |= sim::DfuFunctional::kManifestationTolerant;
    return c;
}

// Reads the first n bytes of the simulated flash inside with_state and returns them by value.
std::vector<uint8_t> flash_bytes(sim::Camera& cam, uint32_t n) {
    return cam.with_state([n](sim::CameraState& s) { return *s.flash.read(0, n); });
}

// All setup and capturing lives in TransferSim; this class only names these tests.
class DfuloadSim : public TransferSim {};

// Sizes 0, below a block, whole blocks, blocks and a remainder, and an image
// with a prefix (sent as well): the blocks are numbered from 0, each carries
// the next bytes, the zero-length block follows, and the flash holds the image.
TEST_F(DfuloadSim, DownloadSendsNumberedBlocksAndTheFlashHoldsTheImage) {
    // size counts the whole body, prefix included. prefix is 0 or 8, and tolerant picks the camera
    // built by camera().
    struct Case {
        const char* what;
        size_t size;
        int32_t prefix;
        bool tolerant;
    };
    // With kXfer 1024: 100 bytes make one short block, 3072 make three full blocks, 3172 make
    // three full blocks and one of 100, and 2056 make two full blocks and one of 8. The cases mix
    // tolerant and non-tolerant cameras, so both endings of manifestation are covered.
    const Case cases[] = {
        {"below one block", 100, 0, true},
        {"three blocks", 3 * kXfer, 0, false},
        {"blocks and a remainder", 3 * kXfer + 100, 0, true},
        {"with a prefix", 2 * kXfer + 8, 8, false},
    };
    // Each case opens its own camera on a new port and finalizes the handle at its end. No request
    // log, capture or device state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Camera& cam = open(camera(c.tolerant));
        std::vector<uint8_t> body = pattern(c.size);
        if (c.prefix == 8) {  // TI Stellaris prefix: 01 00, address, length of the rest
            // rest is the body length after the 8 prefix bytes, stored low byte first in bytes 4
            // to 6; for 2*1024+8 bytes it is 2048. The prefix overwrites the first 8 pattern
            // bytes, so the body keeps its size.
            const uint32_t rest = static_cast<uint32_t>(c.size - 8);
            const uint8_t pre[8] = {1, 0, 0x10, 0, uint8_t(rest), uint8_t(rest >> 8), uint8_t(rest >> 16), 0};
            std::memcpy(body.data(), pre, 8);
        }
        const DfuFile file = make_file(body, c.prefix);

        // A completed download is expected to return 6, not 0.
        EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), kXfer, &file), 6);

        const auto blocks = device().log().controls(kDnload);
        // This is the number of data blocks, rounded up: 100 gives 1, 3072 gives 3, 3172 gives 4
        // and 2056 gives 3. One more DNLOAD follows them, the empty completion block, so 3172
        // bytes produce 5 requests.
        const size_t full = (c.size + kXfer - 1) / kXfer;
        ASSERT_EQ(blocks.size(), full + 1);
        for (size_t i = 0; i < full; ++i) {
            // Block numbers in wValue start at 0 and rise by one per block.
            EXPECT_EQ(blocks[i].setup.wValue, i);
            // Only the last block can be short. For 3172 bytes, block 3 carries 3172 - 3072 = 100
            // bytes.
            const size_t len = std::min<size_t>(kXfer, c.size - i * kXfer);
            EXPECT_EQ(blocks[i].out,
                      std::vector<uint8_t>(body.begin() + i * kXfer, body.begin() + i * kXfer + len));
        }
        // The completion block takes the next number after the data blocks, e.g. 4 for 3172 bytes,
        // and carries no data.
        EXPECT_EQ(blocks.back().setup.wValue, full);
        EXPECT_TRUE(blocks.back().out.empty());
        // Every data block was followed by a status poll.
        EXPECT_GE(device().log().count(kGetStatus), full + 1);

        // The flash holds the body byte for byte, prefix included.
        EXPECT_EQ(flash_bytes(cam, static_cast<uint32_t>(c.size)), body);
        // Reading 16 more bytes shows them still 0xFF, so the record's suffix was not written
        // after the body.
        EXPECT_EQ(flash_bytes(cam, static_cast<uint32_t>(c.size) + 16), [&] {
            auto v = body;
            v.resize(c.size + 16, 0xFF);
            return v;
        }());
        EXPECT_TRUE(logged(" [util] Done!"));
        const auto calls = progress();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().operation, "Download");
        // The final report is Download, with done and total both equal to the body size; the
        // 16-byte suffix never counts.
        EXPECT_EQ(calls.back().done, int64_t(c.size));
        EXPECT_EQ(calls.back().total, int64_t(c.size));
        // No report may claim more bytes than its total.
        for (const auto& p : calls) EXPECT_LE(p.done, p.total);
        // After each block: the bytes sent, out of those plus the bytes that
        // were left before that block.
        ASSERT_EQ(calls.size(), full + 2);
        for (size_t i = 0; i < full; ++i) {
            // before and after are the bytes sent before and after block i. For 3172 bytes and i =
            // 1: before is 1024, after is 2048, and total is 2048 + (3172 - 1024) = 4196. The last
            // block gives done 3172 and total 3172 + 100 = 3272. calls[0] comes before the report
            // for block 0 and the last entry is the closing report, hence full + 2 entries.
            const int64_t before = int64_t(std::min<size_t>(i * kXfer, c.size));
            const int64_t after = int64_t(std::min<size_t>((i + 1) * kXfer, c.size));
            EXPECT_EQ(calls[i + 1].done, after);
            EXPECT_EQ(calls[i + 1].total, after + (int64_t(c.size) - before));
        }

        // A device that waits for a reset was reset and came back in run-time mode.
        if (!c.tolerant) {
            EXPECT_TRUE(logged(" [util] Resetting USB to switch back to runtime mode"));
            // settle runs before mode() so the check sees the camera after the reset.
            bus_.settle();
            EXPECT_EQ(cam.mode(), sim::Mode::Runtime);
        } else {
            // A manifestation-tolerant device stays in DFU mode and returns to dfuIDLE.
            EXPECT_EQ(cam.dfu_state(), DfuState::dfuIDLE);
        }
        // Finalizing inside the loop frees this case's handle before the next open; TearDown
        // finalizes once more at the end.
        DFU_Finalize(&handle_);
    }
}

// Nothing to send: only the zero-length block numbered 0, which a DFU 1.1
// device refuses in dfuIDLE; the failure is reported, the flash untouched.
TEST_F(DfuloadSim, EmptyImageSendsOnlyTheCompletionBlock) {
    sim::Camera& cam = open(camera(true));
    const DfuFile file = make_file({});
    // The stall of the completion block comes back unchanged as LIBUSB_ERROR_PIPE.
    EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), kXfer, &file), LIBUSB_ERROR_PIPE);
    const auto blocks = device().log().controls(kDnload);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].setup.wValue, 0);
    // wLength is 0: the only request is the empty completion block, and no data block precedes it.
    EXPECT_EQ(blocks[0].setup.wLength, 0);
    EXPECT_TRUE(logged("Error sending completion packet (LIBUSB_ERROR_PIPE)"));
    // The flash still reads erased 0xFF where the image would have started.
    EXPECT_EQ(flash_bytes(cam, 16), std::vector<uint8_t>(16, 0xFF));
}

// The device's poll timeout paces the polls: 3 busy answers of 50 ms per
// block, then manifestation (one answer in dfuMANIFEST: 50 + 1000 ms, one
// final answer: 50 ms). No other waiting.
TEST_F(DfuloadSim, BusyDeviceIsPolledAtItsPollTimeout) {
    sim::Camera& cam = open(camera(true));
    cam.with_state([](sim::CameraState& s) {
        // busy_polls makes the device answer dfuDNBUSY 3 times per block, each with a 50 ms poll
        // timeout, before it takes the block.
        s.dfu.busy_polls = 3;
        s.dfu.poll_timeout_ms = 50;
    });
    const DfuFile file = make_file(pattern(2 * kXfer));
    // slept_ms counts only the virtual clock's sleeps, so these waits cost no real time.
    const uint64_t before = clock_->slept_ms();
    EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), kXfer, &file), 6);
    // Two blocks of three 50 ms waits give 300 ms, and manifestation adds 50 + 1000 + 50, so 1400
    // ms in all. Any extra sleep in the loop would show here.
    EXPECT_EQ(clock_->slept_ms() - before, 2u * 3 * 50 + 50 + 1000 + 50);
    // Each block gets four GETSTATUS requests, three busy and one that lets the loop go on. Two
    // blocks give 8, plus the 2 answers during manifestation.
    EXPECT_EQ(device().log().count(kGetStatus), 2u * 4 + 2);
}

// Every fault ends in a failure code, within the busy budget of the virtual
// clock and a few seconds of real time; no block follows the failed one.
TEST_F(DfuloadSim, FaultsEndInAFailureWithinBoundedTime) {
    // result is the expected return value, log a substring of the expected log line, and blocks
    // the number of DNLOAD requests sent.
    struct Case {
        const char* what;
        std::function<void(sim::Camera&, sim::UsbDevice&)> arrange;
        int result;
        const char* log;
        size_t blocks;  // DNLOAD requests sent
    };
    // Matches a class, interface, host-to-device DNLOAD with block number 2, the third data block.
    // Blocks 0 and 1 are taken first, so the failing request is the third.
    const auto at_block2 = [](const sim::ControlRequest& r) {
        return r.setup.bmRequestType == 0x21 && r.setup.bRequest == DFU_DNLOAD && r.setup.wValue == 2;
    };
    // The image has three full blocks, so a run that reaches the completion block sends 4 DNLOADs.
    // A blocks value of 1 marks failure at the first status poll, 3 marks failure at block 2, and
    // 4 marks failure during or after manifestation.
    const Case cases[] = {
        {"erase error at block 2",
         [](sim::Camera& c, sim::UsbDevice&) {
             c.with_state([](sim::CameraState& s) { s.dfu.download.fail_at_block[2] = DfuStatus::errERASE; });
         },
         -1, "status(4) = Memory erase function failed", 3},
        {"stall at block 2",
         [&](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::on(at_block2, sim::fault::stall())); },
         LIBUSB_ERROR_PIPE, "Error during download (LIBUSB_ERROR_PIPE)", 3},
        {"device vanishes at block 2",
         [&](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::on(at_block2, sim::fault::vanish())); },
         LIBUSB_ERROR_NO_DEVICE, "Error during download", 3},
        {"block taken short",
         [&](sim::Camera&, sim::UsbDevice& d) {
             // The device takes only 10 of the 1024 bytes of block 2. The loop is expected to stop
             // with LIBUSB_ERROR_IO and log a short write.
             d.inject(FaultRule::on(at_block2, sim::fault::short_answer(10)));
         },
         LIBUSB_ERROR_IO, "Short write", 3},
        {"short status answer",
         [](sim::Camera&, sim::UsbDevice& d) {
             // Status answers are cut to 4 bytes. The poll after block 0 already fails, and no
             // second block is sent.
             d.inject(FaultRule::at(kGetStatus, sim::fault::short_answer(4)));
         },
         -1, "status(14)", 1},
        {"idle instead of busy",
         [](sim::Camera&, sim::UsbDevice& d) {
             // Byte 4 of the GETSTATUS reply is bState. Writing 2 makes the device report dfuIDLE
             // while a block is in progress, and the loop stops with -1.
             d.inject(FaultRule::at(kGetStatus, sim::fault::rewrite([](sim::Reply& r) { r.data[4] = 2; })));
         },
         -1, "state(2) = dfuIDLE", 1},
        {"endless dfuDNBUSY, zero timeout",
         [](sim::Camera& c, sim::UsbDevice&) {
             // The device never leaves dfuDNBUSY and asks for no wait. The loop must still end
             // with LIBUSB_ERROR_TIMEOUT, which the real-time bound below checks.
             c.with_state([](sim::CameraState& s) { s.dfu.busy_polls = UINT32_MAX; });
         },
         LIBUSB_ERROR_TIMEOUT, "Device busy for too long", 1},
        {"endless dfuDNBUSY, 2 s timeout",
         [](sim::Camera& c, sim::UsbDevice&) {
             // With a 2000 ms poll timeout, the same endless dfuDNBUSY must end within
             // kDfuBusyBudgetMs of virtual sleep.
             c.with_state([](sim::CameraState& s) {
                 s.dfu.busy_polls = UINT32_MAX;
                 s.dfu.poll_timeout_ms = 2000;
             });
         },
         LIBUSB_ERROR_TIMEOUT, "Device busy for too long", 1},
        {"manifestation never ends",
         [](sim::Camera& c, sim::UsbDevice&) {
             // All three blocks and the completion block are sent; only manifestation never
             // finishes.
             c.with_state([](sim::CameraState& s) { s.dfu.manifest_polls = UINT32_MAX; });
         },
         LIBUSB_ERROR_TIMEOUT, "Manifestation does not end", 4},
        {"dfuERROR after manifestation",
         [](sim::Camera& c, sim::UsbDevice&) {
             // Once manifestation ends, the device enters dfuERROR with errFIRMWARE, after all 4
             // DNLOADs.
             c.with_state([](sim::CameraState& s) { s.dfu.manifest_failure = DfuStatus::errFIRMWARE; });
         },
         -1, "state(10) = dfuERROR, status(10)", 4},
        {"error status in dfuIDLE after manifestation",
         [](sim::Camera&, sim::UsbDevice& d) {
             // The three blocks are taken; every answer after the completion
             // is dfuIDLE with errVERIFY.
             d.inject(FaultRule::at(kGetStatus, sim::fault::rewrite([](sim::Reply& r) {
                                        // Byte 0 is bStatus and byte 4 is bState. The values 7 and
                                        // 2 give the logged status(7) with state(2) = dfuIDLE.
                                        r.data[0] = 7;
                                        r.data[4] = 2;
                                    }),
                                    4, 0));
         },
         -1, "state(2) = dfuIDLE, status(7) = Programmed memory failed verification", 4},
        {"status read fails after completion",
         [](sim::Camera&, sim::UsbDevice& d) { d.inject(FaultRule::at(kGetStatus, sim::fault::stall(), 4)); },
         LIBUSB_ERROR_PIPE, "unable to read DFU status after completion", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts on a new camera. A device that vanished in the case before was
        // finalized and settled away at that loop's end.
        sim::Camera& cam = open(camera(true));
        c.arrange(cam, device());
        const DfuFile file = make_file(pattern(3 * kXfer));
        const uint64_t slept = clock_->slept_ms();
        // Two clocks are watched. steady_clock bounds real time, so a loop that spins without
        // sleeping shows up. The virtual clock bounds the sleeps the loop asked for.
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), kXfer, &file), c.result);

        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_LE(clock_->slept_ms() - slept, kDfuBusyBudgetMs);
        EXPECT_TRUE(logged(c.log)) << c.log;
        // No failure may end with the success line.
        EXPECT_FALSE(logged(" [util] Done!"));
        // The DNLOAD count shows that nothing was sent after the failed block.
        EXPECT_EQ(device().log().count(kDnload), c.blocks);
        DFU_Finalize(&handle_);
        // settle lets any vanish or reset from this case finish on the bus before the next open.
        bus_.settle();
    }
}

TEST_F(DfuloadSim, TransferSizeZeroOrLessIsRefused) {
    open(camera(true));
    const DfuFile file = make_file(pattern(100));
    // 0 and -1 are no block size, and 0x10000 is one past the largest 16-bit wLength of a control
    // transfer. Both loops must refuse all three values.
    for (int size : {0, -1, 0x10000}) {
        EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), size, &file), LIBUSB_ERROR_INVALID_PARAM);
        EXPECT_EQ(
            dfuload_do_upload(handle_.context, &dif(), size, 0, nullptr, DFULOAD_UPLOAD_PLAIN, temp_fd()),
            LIBUSB_ERROR_INVALID_PARAM);
    }
    // A record whose sizes do not fit its image.
    DfuFile bad = file;
    // The image holds 116 bytes, but total_size claims 1000.
    bad.total_size = 1000;
    EXPECT_EQ(dfuload_do_dnload(handle_.context, &dif(), kXfer, &bad), LIBUSB_ERROR_INVALID_PARAM);
    // The empty request log shows that each refused call failed before any USB traffic.
    EXPECT_TRUE(device().log().empty());
}

// ---- Upload ------------------------------------------------------------

TEST_F(DfuloadSim, UploadReturnsWhatTheFlashHolds) {
    // device_bytes is how much the device will give and expected is the size asked for, with 0
    // meaning read to a short block. total is the size reported back and requests the UPLOAD
    // count.
    struct Case {
        const char* what;
        uint32_t device_bytes;
        int32_t expected;
        int result;
        int32_t total;
        size_t requests;
        bool unexpected_logged;
    };
    // 2148 is 2 × 1024 + 100: the third block comes back with 100 bytes and ends the read. Asking
    // for 2048 stops after 2 blocks. Asking for 2000 still reads whole blocks, 2048 bytes, and
    // logs the unexpected count. Asking for 3000 from 2148 ends early with LIBUSB_ERROR_IO. An
    // empty device answers the first request with nothing, which fails.
    const Case cases[] = {
        {"until a short block", 2148, 0, 0, 2148, 3, false},
        {"expected size reached", 4096, 2048, 0, 2048, 2, false},
        {"expected size, rounded up to a block", 4096, 2000, 0, 2048, 2, true},
        {"device ends early", 2148, 3000, LIBUSB_ERROR_IO, 2148, 3, true},
        {"nothing to read", 0, 0, LIBUSB_ERROR_IO, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Camera& cam = open(camera(true));
        const std::vector<uint8_t> content = pattern(c.device_bytes, 11);
        cam.with_state([&](sim::CameraState& s) {
            s.flash.write(0, content);
            s.dfu.upload.size = c.device_bytes;
        });
        // total is seeded with -5, so every case, even one that reads 0 bytes, proves the loop
        // wrote it.
        int32_t total = -5;
        EXPECT_EQ(dfuload_do_upload(handle_.context, &dif(), kXfer, c.expected, &total, DFULOAD_UPLOAD_PLAIN,
                                    temp_fd()),
                  c.result);
        EXPECT_EQ(total, c.total);
        // The file holds exactly the first total bytes of the flash, nothing past them.
        EXPECT_EQ(temp_contents(), std::vector<uint8_t>(content.begin(), content.begin() + c.total));
        const auto blocks = device().log().controls(kUpload);
        ASSERT_EQ(blocks.size(), c.requests);
        // In plain mode, UPLOAD block numbers start at 0 and rise by one.
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].setup.wValue, i);
        EXPECT_EQ(logged("Unexpected number of bytes uploaded from device"), c.unexpected_logged);
        // "Failed." is logged only when nothing at all was uploaded.
        EXPECT_EQ(logged(" [util] Failed."), c.total == 0);
        const auto calls = progress();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().operation, "Upload");
        EXPECT_EQ(calls.back().done, c.total);
        DFU_Finalize(&handle_);
    }
}

// The symbol file: blocks from 0x1000, at least 4096 bytes, and as many as
// the "SADR" header announces.
TEST_F(DfuloadSim, SadrUploadReadsTheWholeContainer) {
    struct Case {
        const char* what;
        // payload is the size the header announces; device_bytes is how much of the container the
        // device hands out.
        uint32_t payload;
        uint32_t device_bytes;
        int result;
        int32_t total;
    };
    const Case cases[] = {
        {"container above 4096 bytes", 5000, 5016, 0, 5016},
        {"container cut short", 5000, 3000, LIBUSB_ERROR_IO, 3000},
        // An empty first block: no symbol file, which is no error.
        {"nothing to upload", 5000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Camera& cam = open(camera(true));
        // The container is the payload plus 16 bytes and starts with the header.
        std::vector<uint8_t> container = pattern(c.payload + 16, 5);
        const std::string header = "SADR" + std::to_string(c.payload);
        std::memcpy(container.data(), header.data(), header.size());
        // The header is SADR followed by the decimal size, 8 characters for 5000. The byte after
        // it becomes a space.
        container[header.size()] = ' ';
        // Truncating to device_bytes keeps all 5016 bytes, cuts at 3000, or leaves nothing.
        container.resize(c.device_bytes);
        cam.with_state([&](sim::CameraState& s) { s.dfu.upload.source = container; });

        int32_t total = 0;
        EXPECT_EQ(
            dfuload_do_upload(handle_.context, &dif(), kXfer, 0, &total, DFULOAD_UPLOAD_SADR, temp_fd()),
            c.result);
        EXPECT_EQ(total, c.total);
        // Whatever the device handed out lands in the file unchanged, even when it is cut short or
        // empty.
        EXPECT_EQ(temp_contents(), container);
        // SADR mode starts at block number 0x1000 instead of 0. front() needs at least one UPLOAD,
        // which the empty case also sends.
        EXPECT_EQ(device().log().controls(kUpload).front().setup.wValue, 0x1000);
        DFU_Finalize(&handle_);
    }
}

TEST_F(DfuloadSim, UploadFailuresEndWithTheirCode) {
    struct Case {
        const char* what;
        sim::FaultAction action;
        int result;
    };
    const Case cases[] = {
        {"stall", sim::fault::stall(), LIBUSB_ERROR_PIPE},
        {"device vanishes", sim::fault::vanish(), LIBUSB_ERROR_NO_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(camera(true));
        // The second UPLOAD request fails, so block 0 has already been written.
        device().inject(FaultRule::at(kUpload, c.action, 2));
        int32_t total = 0;
        EXPECT_EQ(
            dfuload_do_upload(handle_.context, &dif(), kXfer, 0, &total, DFULOAD_UPLOAD_PLAIN, temp_fd()),
            c.result);
        // total counts the one full block written before the failure.
        EXPECT_EQ(total, kXfer);
        EXPECT_TRUE(logged("Error during upload"));
        DFU_Finalize(&handle_);
        // settle removes a vanished device from the bus before the next open.
        bus_.settle();
    }
    // An output that cannot be written loses no data silently.
    open(camera(true));
    // File descriptor -1 cannot be written, so the upload must report LIBUSB_ERROR_IO and not
    // success.
    EXPECT_EQ(dfuload_do_upload(handle_.context, &dif(), kXfer, 0, nullptr, DFULOAD_UPLOAD_PLAIN, -1),
              LIBUSB_ERROR_IO);
}

}  // namespace
