// The CFU update against the simulated device: the image that arrives, the
// offer and content reports, progress, and every scripted refusal and fault
// ending in a failure within bounded (virtual) time, with no thread left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "cfu/cfu_reader.h"
#include "cfu/cfu_state.h"
#include "cfu/cfu_update.h"
#include "cfu_device.h"
#include "cfu_test_support.h"
#include "support/fifo_wait.h"
#include "zelm_dfu.h"

namespace {

using cfu_test::Record;
using zelm::sim::CfuScript;
using zelm::sim::SimCfuDevice;

// The search restarts at at + 1, so overlapping matches are counted too.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// A manual clock drives every timeout in virtual time, and SetUp clears the device id filter and
// the progress values left by other tests.
class CfuUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCfuDeviceIds(0, 0);
        cfu_test::reset_progress();
    }

    // Runs the update on `device` with a payload of `records`; returns the
    // result and leaves the debug text in `text`.
    uint32_t run(SimCfuDevice& device, const std::vector<Record>& records, const wchar_t* offer = nullptr,
                 uint8_t force_ignore_version = 0, uint8_t force_reset = 0) {
        // Every run rewrites payload.bin, so a run reads only its own records.
        const auto file = dir.write("payload.bin", cfu_test::payload(records));
        cfu_test::CapturedDebugOutput output;
        // The update writes both to standard output and to the debug sink; out and text keep them
        // apart for the checks.
        testing::internal::CaptureStdout();
        const uint64_t start_ms = clock->now_ms();
        const uint32_t result =
            RunCfuUpdate(cfu_test::wide(device.node()).c_str(), offer, cfu_test::wide(file).c_str(),
                         force_ignore_version, force_reset, cfu_test::record_progress);
        elapsed_ms = clock->now_ms() - start_ms;
        out = testing::internal::GetCapturedStdout();
        // This is checked after every run, so a failing run must also stop its reader thread.
        EXPECT_EQ(CfuReportReader::running_threads(), 0) << "a reader thread was left running";
        text = output.text();
        return result;
    }

    std::shared_ptr<zelm::sys::ManualClock> clock = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped{clock};
    zelm::sim::SimHidBus bus;
    cfu_test::TempDir dir;
    std::string text;  // debug output of the last run
    std::string out;   // standard output of the last run
    uint64_t elapsed_ms = 0;
};

// Five records from 0x10000, the last 20 bytes long: packet addresses count from the first record
// (52 * i), sequences count from 0, the first packet has flag 0x80 and the last 0x40, and progress
// rises in 20% steps.
TEST_F(CfuUpdateTest, AcceptedUpdateDeliversThePayloadImage) {
    auto& device = bus.add_device();
    std::vector<Record> records;
    for (uint32_t n = 0; n < 5; ++n)
        records.push_back(
            {0x10000 + 52 * n, static_cast<uint8_t>(n == 4 ? 20 : 52), static_cast<uint8_t>(n * 9)});

    ASSERT_EQ(run(device, records, nullptr, 1, 1), 0u) << text;

    EXPECT_EQ(device.image(), cfu_test::image_of(records));
    const auto packets = device.packets();
    ASSERT_EQ(packets.size(), 5u);
    const uint8_t flags[] = {0x80, 0, 0, 0, 0x40};
    for (uint16_t i = 0; i < 5; ++i) {
        EXPECT_EQ(packets[i].flags, flags[i]) << i;
        EXPECT_EQ(packets[i].sequence, i);
        EXPECT_EQ(packets[i].address, 52u * i);
        EXPECT_EQ(packets[i].length, records[i].length);
    }
    EXPECT_EQ(cfu_test::progress_values(), (std::vector<unsigned>{20, 40, 60, 80, 100}));

    // The built-in offer with both force bits.
    ASSERT_EQ(device.offers().size(), 1u);
    // The force bits share byte 2: 0x80 is forceIgnoreVersion and 0x40 is forceReset, giving 0xC0
    // here. The 0x02 at byte 13 is the protocol revision the debug text prints.
    const std::vector<uint8_t> offer = {0x25, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(device.offers()[0], offer);
    EXPECT_TRUE(contains(text,
                         "SetOutputReport for Offer:\nbank: 0\nmilestone: 0\nplatformId: 0x0\n"
                         "protocolRevision: 0x2\ncompatVariantMask: 0x0\ncomponentId: 0x1\n"
                         "forceIgnoreVersion: 0x1\nforceReset: 0x1\nsegment: 0x0\ntoken: 0x0\n"))
        << text;
    // With no offer file the name after "for " is empty.
    EXPECT_TRUE(contains(text, "FW Update offer accepted for \n"));
    EXPECT_TRUE(contains(text, "Beginning content packet transfers:\n"));
    EXPECT_TRUE(contains(out, "InputReportByteLength: 17\n"));
    EXPECT_TRUE(contains(out, "FW Update Completed Successfully in ")) << out;
}

TEST_F(CfuUpdateTest, SingleRecordIsBothFirstAndLastBlock) {
    auto& device = bus.add_device();
    ASSERT_EQ(run(device, cfu_test::full_records(1)), 0u) << text;
    ASSERT_EQ(device.packets().size(), 1u);
    // One record is both first and last block, so its flags are 0x80 | 0x40 = 0xC0.
    EXPECT_EQ(device.packets()[0].flags, 0xC0);
    EXPECT_EQ(cfu_test::progress_values(), std::vector<unsigned>{100});
}

TEST_F(CfuUpdateTest, OfferFileIsPaddedAndProgressLinesFollowTheirStep) {
    auto& device = bus.add_device();
    const auto offer_file = dir.write("offer.bin", {0x07, 0x3F, 0x02, 0x9A, 0x11});
    const auto offer_path = cfu_test::wide(offer_file);
    ASSERT_EQ(run(device, cfu_test::full_records(100), offer_path.c_str(), 0, 1), 0u) << text;
    // The 5 file bytes follow report id 0x25 and are zero-padded to 17 bytes; force_reset 1 adds
    // 0x40 to 0x3F, giving 0x7F.
    const std::vector<uint8_t> sent = {0x25, 0x07, 0x7F, 0x02, 0x9A, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(device.offers().at(0), sent);
    EXPECT_TRUE(contains(text, "FW Update offer accepted for " + offer_file.string() + "\n"));
    // With an offer file every one of the 100 packets is logged.
    EXPECT_EQ(count_of(text, "Successfully sent "), 100u);  // after every packet
    EXPECT_EQ(device.image(), cfu_test::image_of(cfu_test::full_records(100)));

    // The built-in offer prints every ten percent, from 9 on, and not at 100.
    auto& second = bus.add_device();
    ASSERT_EQ(run(second, cfu_test::full_records(100)), 0u) << text;
    // The built-in offer logs at packets 9, 19, ... 99, ten lines, each percentage being packets
    // out of 100.
    EXPECT_EQ(count_of(text, "Successfully sent "), 10u);
    EXPECT_TRUE(contains(text, "Successfully sent 9 content packets (9.0% complete)\n"));
    EXPECT_TRUE(contains(text, "Successfully sent 99 content packets (99.0% complete)\n"));
    EXPECT_FALSE(contains(text, "Successfully sent 100 "));
    EXPECT_EQ(cfu_test::progress_values().back(), 100u);
}

// One scripted device behaviour, with the packets it should receive and the debug texts expected
// for it.
struct FaultCase {
    const char* name;
    std::function<void(CfuScript&)> script;
    size_t packets;                  // content packets the device received
    std::vector<std::string> texts;  // in the debug output
    bool succeeds = false;
};

// Each case gets a fresh device on the same bus and six full records, so a success must deliver
// all six.
TEST_F(CfuUpdateTest, RefusalsAndFaultsEndInTheirFailureWithinBoundedTime) {
    const FaultCase cases[] = {
        {"reject, old firmware",
         [](CfuScript& s) {
             s.offer = CfuScript::Offer::reject;
             s.reject_reason = 0;
         },
         0,
         {"FW Update not Accepted for OFFER\n", "status: FIRMWARE_UPDATE_OFFER_REJECT (2)\n",
          "rrCode: FIRMWARE_OFFER_REJECT_OLD_FW (0)\n"}},
        {"reject, variant",
         [](CfuScript& s) {
             s.offer = CfuScript::Offer::reject;
             s.reject_reason = 8;
         },
         0,
         {"rrCode: FIRMWARE_OFFER_REJECT_VARIANT (8)\n"}},
        {"busy",
         [](CfuScript& s) { s.offer = CfuScript::Offer::busy; },
         0,
         {"status: FIRMWARE_UPDATE_OFFER_BUSY (3)\n"}},
        {"offer silence",
         [](CfuScript& s) { s.offer = CfuScript::Offer::silence; },
         0,
         {"Timeout while waiting for Offer Command Response Report\n"}},
        {"gone after the offer",
         [](CfuScript& s) { s.disappear_at_offer = true; },
         0,
         {"ReadFile failed 5\n", "Timeout while waiting for Offer Command Response Report\n"}},
        {"error at packet 3",
         [](CfuScript& s) {
             s.error_at_packet = 3;
             s.error_status = 5;
         },
         3,
         {"\nFW Update not Completed due to content response error\n",
          "status: FIRMWARE_UPDATE_ERROR_CRC (5)\n", "sequenceNumber: 2\n"}},
        {"silence at packet 2",
         [](CfuScript& s) { s.silence_at_packet = 2; },
         2,
         {".", "Timeout while waiting for Content Response Report\n"}},
        {"wrong sequence at packet 2",
         [](CfuScript& s) { s.wrong_sequence_at_packet = 2; },
         2,
         {"\nWaiting for matching ccr to my cr\n", "Timeout while waiting for Content Response Report\n"}},
        {"gone at packet 4", [](CfuScript& s) { s.disappear_at_packet = 4; }, 4, {"ReadFile failed 5\n"}},
        // Answers the update goes past.
        {"command ready", [](CfuScript& s) { s.offer = CfuScript::Offer::command_ready; }, 6, {}, true},
        {"stray report before the offer response",
         [](CfuScript& s) { s.stray_report_before_offer_response = true; },
         6,
         {},
         true},
        {"stale sequence, then the right one",
         [](CfuScript& s) {
             s.wrong_sequence_at_packet = 3;
             s.correct_after_wrong_sequence = true;
         },
         6,
         {"\nWaiting for matching ccr to my cr\n"},
         true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& device = bus.add_device();
        CfuScript script;
        c.script(script);
        device.set_script(script);
        cfu_test::reset_progress();
        const uint32_t result = run(device, cfu_test::full_records(6));

        EXPECT_EQ(device.packets().size(), c.packets);
        for (const auto& t : c.texts) EXPECT_TRUE(contains(text, t)) << t << "\n--\n" << text;
        if (c.succeeds) {
            EXPECT_EQ(result, 0u) << text;
            EXPECT_EQ(device.image(), cfu_test::image_of(cfu_test::full_records(6)));
            continue;
        }
        // Every failure gives kCfuFail, reports no success, leaves progress short of 100, and
        // stays within one content response timeout plus 2000 ms of virtual time.
        EXPECT_EQ(result, kCfuFail);
        EXPECT_TRUE(contains(text, "FW Update not performed on offer \n"));
        EXPECT_FALSE(contains(out, "Completed Successfully"));
        const auto progress = cfu_test::progress_values();
        EXPECT_TRUE(progress.empty() || progress.back() < 100);
        EXPECT_LE(elapsed_ms, kCfuContentResponseTimeoutMs + 2000);
        if (script.disappear_at_offer || script.disappear_at_packet) {
            // A vanished device must not cost a timeout at all.
            EXPECT_LT(elapsed_ms, 100u);  // the reader's end fails the wait at once
        }
    }
}

// The refused response goes to standard output as hex, eight bytes per line; reject reason 3 is
// the second byte of the second line.
TEST_F(CfuUpdateTest, RefusedOfferIsDumpedToStandardOutput) {
    auto& device = bus.add_device();
    CfuScript script;
    script.offer = CfuScript::Offer::reject;
    script.reject_reason = 3;
    device.set_script(script);
    EXPECT_EQ(run(device, cfu_test::full_records(2)), kCfuFail);
    EXPECT_TRUE(contains(
        out, "0x260x00 0x00 0x00 0x00 0x00 0x00 0x00 \n0x00 0x03 0x00 0x00 0x00 0x02 0x00 0x00 \n0x00 \n\n"))
        << out;
}

TEST_F(CfuUpdateTest, PayloadsThatCannotCompleteNeverReportSuccess) {
    auto& device = bus.add_device();
    // An empty payload still sends the offer, but the update fails because no final block was
    // sent.
    EXPECT_EQ(run(device, {}), kCfuFail);
    EXPECT_TRUE(contains(text,
                         "Never sent final block command because either srec file not completed or there "
                         "were no content packets to send in the file\n"));
    EXPECT_EQ(device.offers().size(), 1u);

    // A record cut off by the end of the file: refused before any content.
    auto& second = bus.add_device();
    auto bytes = cfu_test::payload(cfu_test::full_records(3));
    // Ten bytes cut from three records leave the last one partial.
    bytes.resize(bytes.size() - 10);
    const auto file = dir.write("cut.bin", bytes);
    cfu_test::CapturedDebugOutput output;
    EXPECT_EQ(RunCfuUpdate(cfu_test::wide(second.node()).c_str(), nullptr, cfu_test::wide(file).c_str(), 0, 0,
                           nullptr),
              kCfuFail);
    // The cut record is found before the offer or any content reaches the device.
    EXPECT_TRUE(second.packets().empty());
}

// Each of these cases must fail before any offer or content packet reaches the good device.
TEST_F(CfuUpdateTest, SetupFailuresTouchNoContent) {
    zelm::sim::CfuDeviceConfig no_usages;
    no_usages.update_usages = false;
    auto& without = bus.add_device(no_usages);
    zelm::sim::CfuDeviceConfig short_input;
    // 8 response bytes plus the report id make the 9-byte input reports the update refuses.
    short_input.response_length = 8;
    auto& short_reports = bus.add_device(short_input);
    auto& good = bus.add_device();
    const auto payload = dir.write("payload.bin", cfu_test::payload(cfu_test::full_records(2)));

    struct Case {
        std::string device;
        std::wstring offer;
        std::wstring payload;
        std::string text;
    };
    const std::wstring ok = cfu_test::wide(payload);
    // Only regular files are read: a FIFO is not waited on, a folder not read.
    const std::filesystem::path fifo = dir.path() / "fifo.bin";
    // Opening a FIFO for reading can block with no writer; ends_without_waiting is given it to
    // check that the run finishes without waiting on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.bin");
    const std::wstring wfifo = cfu_test::wide(fifo);
    const std::wstring wfolder = cfu_test::wide(dir.path() / "folder.bin");
    const std::string fifo_text = fifo.string();
    const std::string folder_text = (dir.path() / "folder.bin").string();
    const Case cases[] = {
        {"/dev/hidraw9", L"", ok, "INVALID_HANDLE_VALUE while attempting get handle to /dev/hidraw9\n"},
        {without.node(), L"", ok,
         "failed grabbing usage 31, type 1 error: 2\nfailed grabbing usage 26, type 0 error: 2\n"
         "failed grabbing usage 1E, type 1 error: 2\nfailed grabbing usage 1A, type 0 error: 2\n"
         "One or more of the 4 update usages were not found on this device.\n"},
        {short_reports.node(), L"", ok, "Input reports of 9 bytes cannot carry a response\n"},
        {good.node(), L"", L"/nonexistent/p.bin",
         "Error opening filepath aborting FW Update: \"/nonexistent/p.bin\"\n"},
        {good.node(), L"/nonexistent/o.bin", ok,
         "Error opening offerPath aborting FW Update using \"/nonexistent/o.bin\"\n"},
        {good.node(), L"", wfifo, "Error opening filepath aborting FW Update: \"" + fifo_text + "\"\n"},
        {good.node(), L"", wfolder, "Error opening filepath aborting FW Update: \"" + folder_text + "\"\n"},
        {good.node(), wfifo, ok, "Error opening offerPath aborting FW Update using \"" + fifo_text + "\"\n"},
        {good.node(), wfolder, ok,
         "Error opening offerPath aborting FW Update using \"" + folder_text + "\"\n"},
    };
    for (const Case& c : cases) {
        cfu_test::CapturedDebugOutput output;
        const std::wstring node = cfu_test::wide(c.device);
        uint32_t result = 0;
        EXPECT_TRUE(zelm::test::ends_without_waiting(
            [&] {
                // An empty offer string stands for no offer file, passed on as nullptr.
                result = RunCfuUpdate(node.c_str(), c.offer.empty() ? nullptr : c.offer.c_str(),
                                      c.payload.c_str(), 0, 0, nullptr);
            },
            fifo))
            << c.text;
        EXPECT_EQ(result, kCfuFail);
        EXPECT_TRUE(contains(output.text(), c.text)) << c.text << "\n--\n" << output.text();
    }
    EXPECT_TRUE(good.offers().empty());
    EXPECT_TRUE(good.packets().empty());
}

// With no offer file, CFU_Download updates the first device CFU_GetList would report.
TEST_F(CfuUpdateTest, DownloadExportUpdatesTheFirstListedDevice) {
    auto& device = bus.add_device();
    ASSERT_EQ(CFU_Initialize(nullptr, 0, 0), 0);
    const auto records = cfu_test::full_records(4);
    const auto file = dir.write("payload.bin", cfu_test::payload(records));
    ASSERT_EQ(CFU_Load_Firmware_Info(nullptr, cfu_test::wide(file).c_str(), 0), 0);

    CFU_Handle handle{};
    handle.progress_callback = cfu_test::record_progress;
    cfu_test::CapturedDebugOutput output;
    ASSERT_EQ(CFU_Download(&handle, nullptr, cfu_test::wide(file).c_str(), 3, 2), 0) << output.text();
    EXPECT_EQ(CfuReportReader::running_threads(), 0);
    EXPECT_EQ(device.image(), cfu_test::image_of(records));
    // Only bit 0 of each flag counts: ignore-version 3 sets 0x80, and reset 2 adds nothing, so
    // byte 2 is 0x80.
    EXPECT_EQ(device.offers().at(0)[2], 0x80);  // only bit 0 of each flag counts
    EXPECT_EQ(cfu_test::progress_values().back(), 100u);
}

// One hidraw node covers every top-level collection of an interface: the
// CFU collection is found though it is not the first, and its report ids
// are taken, not those of the other collection's same-numbered usages.
TEST_F(CfuUpdateTest, CompositeNodeWithTheCfuCollectionSecondIsListedAndUpdated) {
    // The node's first top-level collection is not the CFU one.
    zelm::sim::CfuDeviceConfig composite;
    composite.other_collection_first = true;
    auto& device = bus.add_device(composite);
    cfu_test::CapturedDebugOutput output;
    ASSERT_EQ(CFU_Initialize(nullptr, 0, 0), 0);
    CFU_DeviceList list{};
    ASSERT_EQ(CFU_GetList(&list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(std::wstring(list.path[0]), cfu_test::wide(device.node()));

    // A report of the other collection arrives first; it is no offer response.
    std::vector<uint8_t> other(1 + zelm::sim::kSimOtherInputLength, 0);
    // A report of the other collection, pushed before the download, so the reader sees it first
    // and must not take it as an offer response.
    other[0] = zelm::sim::kSimOtherReportIds[4];
    other[13] = 1;
    device.push_input_report(other);
    const auto records = cfu_test::full_records(3);
    const auto file = dir.write("payload.bin", cfu_test::payload(records));
    CFU_Handle handle{};
    testing::internal::CaptureStdout();
    const int result = CFU_Download(&handle, nullptr, cfu_test::wide(file).c_str(), 0, 0);
    const std::string stdout_text = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << output.text();

    EXPECT_EQ(device.image(), cfu_test::image_of(records));
    ASSERT_EQ(device.offers().size(), 1u);
    EXPECT_EQ(device.offers()[0][0], zelm::sim::kSimOfferReportId);
    // Writes aimed at the other collection are recorded as refused, so this stays empty only if
    // every report went to the CFU collection's ids.
    EXPECT_TRUE(device.refused_writes().empty()) << "a report of the other collection was sent";
    EXPECT_TRUE(contains(stdout_text, "InputReportByteLength: 17\n")) << stdout_text;
}

}  // namespace
