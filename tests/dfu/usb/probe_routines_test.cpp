// Pure routines of device probing, DFU requests and the vendor transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/captured_lines.h"
#include "symbols/qvit_paths.h"
#include "usb/device_path.h"
#include "usb/dfu_requests.h"
#include "usb/probe.h"
#include "usb/quirks.h"
#include "usb/usb_descriptors.h"
#include "vendor/vendor_transport.h"

namespace {

// find_descriptor walks the length-prefixed list and copies the first descriptor of type 0x21 into
// out. It returns the bytes copied, here 9, and parse_functional_descriptor reads the fields
// asserted below.
TEST(FindDescriptor, WalksTheListAndBoundsEveryCopy) {
    // interface descriptor (9 bytes), then a DFU functional descriptor
    const std::vector<uint8_t> list = {9, 4,    0,    0,    0,    0xFE, 1,    2,    0,
                                       9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x04, 0x1A, 0x01};
    uint8_t out[9] = {};
    ASSERT_EQ(find_descriptor(list.data(), int(list.size()), 0x21, out), 9);
    DfuFunctionalDescriptor d = parse_functional_descriptor(out, 9);
    EXPECT_EQ(d.bmAttributes, 0x0B);
    EXPECT_EQ(d.wDetachTimeOut, 1000);
    EXPECT_EQ(d.wTransferSize, 1024);
    EXPECT_EQ(d.bcdDFUVersion, 0x011A);

    // A descriptor that claims more bytes than the list holds is cut at the list's end.
    const std::vector<uint8_t> cut = {9, 0x21, 0x0B, 0xE8, 0x03};
    // out2 is filled with 0xAA, so any write past the copied bytes would show.
    uint8_t out2[9];
    std::fill(std::begin(out2), std::end(out2), 0xAA);
    // The descriptor claims 9 bytes but only 5 are in the list, so both the copy and the returned
    // length stop at 5.
    ASSERT_EQ(find_descriptor(cut.data(), int(cut.size()), 0x21, out2), 5);
    EXPECT_EQ(out2[5], 0xAA);  // nothing written past the copied bytes
    d = parse_functional_descriptor(out2, 5);
    // Fields past the bytes read come out 0, not from the 0xAA filler.
    EXPECT_EQ(d.bLength, 5);  // only the bytes read count
    EXPECT_EQ(d.wTransferSize, 0);
    EXPECT_EQ(d.bcdDFUVersion, 0);
}

TEST(FindDescriptor, RejectsShortAndBrokenLists) {
    uint8_t out[9];
    const uint8_t one[] = {9};
    // A one-byte list, a null list of length 0 and a list without any 0x21 descriptor are all
    // refused with kDfuErrDescriptor.
    EXPECT_EQ(find_descriptor(one, 1, 0x21, out), kDfuErrDescriptor);
    EXPECT_EQ(find_descriptor(nullptr, 0, 0x21, out), kDfuErrDescriptor);
    const uint8_t none[] = {3, 5, 0, 3, 5, 0};
    EXPECT_EQ(find_descriptor(none, sizeof none, 0x21, out), kDfuErrDescriptor);

    captured_log().clear();
    // The second descriptor has length 0, which would never move the walk forward. It is refused
    // and reported as exactly one log line through the callback.
    const uint8_t zero[] = {3, 5, 0, 0, 0x21, 9};
    EXPECT_EQ(find_descriptor(zero, sizeof zero, 0x21, out, capture_log), kDfuErrDescriptor);
    const auto lines = captured_log().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Invalid descriptor list"), std::string::npos);
}

TEST(MatchDevicePathIds, ComparesIdsAndInstanceTails) {
    struct Case {
        const char* instance_id;
        const char* path;
        bool expected;
    };
    // VID and PID compare without regard to case. When the instance has an interface tail, a
    // different interface number and last field still match. Without a tail the whole instance
    // must match. Bad hex, an empty instance, a path without its third '#', a cut id and a plain
    // port path all fail.
    const Case cases[] = {
        // interface 1 of a composite device against the path of its interface 0
        {"USB\\VID_1234&PID_5678&MI_01\\7&2A3B4C5D&0&0001",
         "\\\\?\\usb#vid_1234&pid_5678&mi_00#7&2a3b4c5d&0&0000#{eec8cbeb-475c-4bd0-b77e-7e1da6f7fa80}", true},
        {"USB\\VID_1235&PID_5678&MI_01\\7&2A3B4C5D&0&0001",
         "\\\\?\\usb#vid_1234&pid_5678&mi_00#7&2a3b4c5d&0&0000#{x}", false},
        {"USB\\VID_1234&PID_5679\\7&2A3B4C5D&0&0001", "\\\\?\\usb#vid_1234&pid_5678#7&2a3b4c5d&0&0000#{x}",
         false},
        // another parent
        {"USB\\VID_1234&PID_5678\\7&2A3B4C5E&0&0001", "\\\\?\\usb#vid_1234&pid_5678#7&2a3b4c5d&0&0000#{x}",
         false},
        // no interface tail: the whole instance must match (port 4 vs port 3)
        {"USB\\VID_1234&PID_5678\\2&1a2b3c4d&0&4", "\\\\?\\usb#vid_1234&pid_5678#2&1a2b3c4d&0&4#{x}", true},
        {"USB\\VID_1234&PID_5678\\2&1a2b3c4d&0&4", "\\\\?\\usb#vid_1234&pid_5678#2&1a2b3c4d&0&3#{x}", false},
        // malformed inputs
        {"USB\\VID_12G4&PID_5678\\7&1&0", "\\\\?\\usb#vid_12g4&pid_5678#7&1&0#{x}", false},
        {"USB\\VID_1234&PID_5678\\", "\\\\?\\usb#vid_1234&pid_5678##{x}", false},
        {"USB\\VID_1234&PID_5678\\7&1&0", "\\\\?\\usb#vid_1234&pid_5678#7&1&0", false},  // no third '#'
        {"USB\\VID_12", "\\\\?\\usb#vid_1234&pid_5678#7&1&0#{x}", false},
        {"1-4.2", "1-4.2", false},
    };
    // Both strings are printed on a failure, so the failing case can be found.
    for (const Case& c : cases)
        EXPECT_EQ(match_device_path_ids(c.instance_id, c.path), c.expected)
            << c.instance_id << " vs " << c.path;
    // A null instance id is no match, and get_path with no device gives the empty string.
    EXPECT_FALSE(match_device_path_ids(nullptr, "x"));
    EXPECT_EQ(get_path(nullptr), "");  // no device: no path, nothing read

    // An instance longer than 127 characters is refused rather than cut.
    std::string long_tail(200, 'a');
    std::string id = "USB\\VID_1234&PID_5678\\" + long_tail;
    std::string path = "\\\\?\\usb#vid_1234&pid_5678#" + long_tail + "#{x}";
    // Both sides carry the same tail, so only its length can make this false.
    EXPECT_FALSE(match_device_path_ids(id.c_str(), path.c_str()));
}

TEST(DfuTexts, StatesAndStatusesIncludingOutOfRange) {
    EXPECT_STREQ(dfu_state_to_string(0), "appIDLE");
    EXPECT_STREQ(dfu_state_to_string(2), "dfuIDLE");
    EXPECT_STREQ(dfu_state_to_string(8), "dfuMANIFEST-WAIT-RESET");
    EXPECT_STREQ(dfu_state_to_string(10), "dfuERROR");
    // Any state above 10, up to 255, gives UNKNOWN; statuses above 15 give INVALID.
    EXPECT_STREQ(dfu_state_to_string(11), "UNKNOWN");
    EXPECT_STREQ(dfu_state_to_string(255), "UNKNOWN");

    EXPECT_STREQ(dfu_status_to_string(0), "No error condition is present");
    EXPECT_STREQ(dfu_status_to_string(15), "Device stalled an unexpected request");
    EXPECT_STREQ(dfu_status_to_string(16), "INVALID");
}

TEST(Quirks, Table) {
    struct Case {
        uint16_t vid, pid, bcd, quirks;
    };
    // Some entries depend on bcdDevice as well. 0x1EAF:0x0003 gets QUIRK_FORCE_DFU11 only at
    // 0x0200, and 0x0908:0x02C5 gets QUIRK_POLLTIMEOUT only at 0x0000. An unlisted id gets 0.
    const Case cases[] = {
        {0x1D50, 0x5117, 0, QUIRK_POLLTIMEOUT},
        {0x1457, 0x5126, 7, QUIRK_POLLTIMEOUT},
        {0x1D50, 0x5127, 0, 0},
        {0x16C0, 0x076B, 1, QUIRK_POLLTIMEOUT},
        {0x1EAF, 0x0003, 0x0200, QUIRK_FORCE_DFU11},
        {0x1EAF, 0x0003, 0x0201, 0},
        {0x0908, 0x02C5, 0x0000, QUIRK_POLLTIMEOUT},
        {0x0908, 0x02C5, 0x0001, 0},
        {0x0763, 0x2806, 9, QUIRK_POLLTIMEOUT},
        {0x28E9, 0x0189, 0, QUIRK_UTF8_SERIAL | QUIRK_DFUSE_LAYOUT | QUIRK_DFUSE_LEAVE},
        {0x1234, 0x5678, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_quirks(c.vid, c.pid, c.bcd), c.quirks) << std::hex << c.vid << ":" << c.pid;
}

TEST(NarrowUtf16, HighBytesBecomeQuestionMarks) {
    const uint8_t abe[] = {'A', 0, 'b', 0, 0xE9, 0x00, 0x01, 0x20};
    // Each UTF-16LE unit outside ASCII becomes one '?': 0x00E9 and 0x2001 give the two question
    // marks.
    EXPECT_EQ(narrow_utf16le(abe, sizeof abe), "Ab??");
    const uint8_t with_nul[] = {'A', 0, 0, 0, 'B', 0};
    // A NUL unit ends the text. In the next case the odd trailing byte is dropped.
    EXPECT_EQ(narrow_utf16le(with_nul, sizeof with_nul), "A");
    const uint8_t odd[] = {'A', 0, 'B'};
    EXPECT_EQ(narrow_utf16le(odd, sizeof odd), "A");
}

TEST(Capabilities, FromInformationBlock) {
    // Byte 24 holds the number of codes, and the codes follow from byte 25. An all-zero block has
    // no codes and no capabilities.
    uint8_t block[32] = {};
    EXPECT_EQ(qvit_capabilities_from_block(block, 32), 0u);

    block[24] = 2;
    block[25] = 0x80;
    block[26] = 0xC0;
    // Codes 0x80 and 0xC0 map to QVIT_CAP_KEY80 and QVIT_CAP_FIFO.
    EXPECT_EQ(qvit_capabilities_from_block(block, 32), QVIT_CAP_KEY80 | QVIT_CAP_FIFO);

    block[24] = 3;
    block[27] = 0x55;  // unknown codes are ignored
    EXPECT_EQ(qvit_capabilities_from_block(block, 32), QVIT_CAP_KEY80 | QVIT_CAP_FIFO);

    // A count above 7 reads only the 7 codes that fit in the block.
    block[24] = 200;
    for (int i = 25; i < 32; ++i) block[i] = 0x11;
    block[31] = 0xC1;
    // With a count of 200, only bytes 25 to 31 are read. The 0x11 codes are unknown, and 0xC1
    // gives QVIT_CAP_SYM.
    EXPECT_EQ(qvit_capabilities_from_block(block, 32), QVIT_CAP_SYM);
    // A short block reads nothing past its end.
    EXPECT_EQ(qvit_capabilities_from_block(block, 26), 0u);
}

TEST(QvitPaths, PrivateFolderPerPath) {
    // Each call gets a folder of its own. Without a name, the file name comes from the number,
    // qvit0001.tmp for 1; a given name is kept.
    auto a = qvit_make_temp_path(1, nullptr);
    auto b = qvit_make_temp_path(2, "symbol.txt");
    ASSERT_TRUE(a && b);
    std::filesystem::path pa(*a), pb(*b);
    EXPECT_EQ(pa.filename(), "qvit0001.tmp");
    EXPECT_EQ(pb.filename(), "symbol.txt");
    EXPECT_NE(pa.parent_path(), pb.parent_path());
    EXPECT_TRUE(std::filesystem::is_directory(pa.parent_path()));
    // Only the folder exists, and the group has no rights on it.
    EXPECT_FALSE(std::filesystem::exists(pa));  // the caller creates the file
    EXPECT_EQ((std::filesystem::status(pa.parent_path()).permissions() & std::filesystem::perms::group_all),
              std::filesystem::perms::none);
    EXPECT_LT(a->size(), QVIT_MAX_PATH);
    std::filesystem::remove(pa.parent_path());
    std::filesystem::remove(pb.parent_path());

    // A name that climbs out with ../ and a name of 300 characters are both refused.
    EXPECT_FALSE(qvit_make_temp_path(1, "../escape"));
    EXPECT_FALSE(qvit_make_temp_path(1, std::string(300, 'n').c_str()));

    auto local = qvit_make_local_path(3, "symbol.txt");
    ASSERT_TRUE(local);
    std::filesystem::path pl(*local);
    // A local path lies in a folder directly inside the current directory.
    EXPECT_EQ(pl.parent_path().parent_path(), std::filesystem::current_path());
    std::filesystem::remove(pl.parent_path());
}

}  // namespace
