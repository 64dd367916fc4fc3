// Whether a file may go to a device: direct ids, the built-in pairs, the
// white list, and what each decision logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/id_matching.h"
#include "prepare/white_list.h"
#include "support/captured_lines.h"
#include "vendor/maker_ids.h"

namespace {

// Matches a fragment anywhere in the captured log, so a test can check one message without knowing
// the prefix or the full line around it.
bool logged(const std::string& text) { return captured_log().contains(text); }

// Only the three id fields are set. The release defaults to 0x0100 so that cases which don't test
// the release need not name one.
DfuFile file_for(uint16_t vendor, uint16_t product, uint16_t release = 0x0100) {
    DfuFile f;
    f.idVendor = vendor;
    f.idProduct = product;
    f.bcdDevice = release;
    return f;
}

// Shortened so the case rows stay narrow.
constexpr uint16_t M = kMakerVendorId;

// One row: the filters handed in, the file's vendor and product, the expected result, the filters
// expected afterwards, and a log fragment that must appear (nullptr checks no log). The filters
// are compared after the call because a match can write the file's ids into them.
struct Case {
    const char* name;
    IdFilters filters;
    uint16_t file_vendor, file_product;
    bool matches;
    IdFilters after;
    const char* log;
};

TEST(IdMatching, DirectBypassAndMismatch) {
    const Case cases[] = {
        {"same ids",
         {M, 0x0B22, 0x0100},
         M,
         0x0B22,
         true,
         {M, 0x0B22, 0x0100},
         "Match product ID from file: 0B22"},
        {"filters any take the file's ids",
         {-1, -1, -1},
         M,
         0x0B22,
         true,
         {M, 0x0B22, -1},
         "Match vendor ID from file"},
        {"file for any device", {M, 0x0B22, 0x0100}, 0xFFFF, 0xFFFF, true, {M, 0x0B22, 0x0100}, nullptr},
        {"built-in pair",
         {M, 0x2BAE, 0x0100},
         M,
         0x2BA5,
         true,
         {M, 0x2BAE, 0x0100},
         "bypass pid : 0x2BAE -> 0x2BA5"},
        {"built-in pair of another vendor",
         {0x30C9, 0x0050, 0},
         0x30C9,
         0x0057,
         true,
         {0x30C9, 0x0050, 0},
         "bypass pid : 0x50 -> 0x57"},
        {"pair's file on another device",
         {0x30C9, 0x0050, 0},
         M,
         0x2BA5,
         false,
         {0x30C9, 0x0050, 0},
         "vendor ID not match"},
        {"other product", {M, 0x0B22, 0}, M, 0x0B99, false, {M, 0x0B22, 0}, "product ID not match"},
        {"pair in the wrong direction",
         {M, 0x2BA5, 0},
         M,
         0x2BAE,
         false,
         {M, 0x2BA5, 0},
         "product ID not match"},
    };
    // Each case starts with a cleared log and its own copy of the filters, since the call may
    // rewrite them. For example, "filters any take the file's ids" starts at -1,-1,-1 and must end
    // at M,0x0B22,-1, with the release left at -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured_log().clear();
        IdFilters f = c.filters;
        EXPECT_EQ(dfu_match_file_ids(f, file_for(c.file_vendor, c.file_product), WhiteList{}, capture_log),
                  c.matches);
        EXPECT_EQ(f.vendor, c.after.vendor);
        EXPECT_EQ(f.product, c.after.product);
        if (c.log) {
            EXPECT_TRUE(logged(c.log));
        }
    }
}

// The built-in pair 0x2BAE -> 0x2BA5 is a bypass, so the differing release (0x123 against 0x456)
// is logged as skipped. A direct id match with the same two releases logs nothing about bcd.
TEST(IdMatching, ReleaseIsOnlyLoggedAfterABypass) {
    captured_log().clear();
    IdFilters f{M, 0x2BAE, 0x0123};
    ASSERT_TRUE(dfu_match_file_ids(f, file_for(M, 0x2BA5, 0x0456), WhiteList{}, capture_log));
    EXPECT_TRUE(logged("skip bcd : 0x123 -> 0x456"));

    captured_log().clear();
    IdFilters direct{M, 0x0B22, 0x0123};
    ASSERT_TRUE(dfu_match_file_ids(direct, file_for(M, 0x0B22, 0x0456), WhiteList{}, capture_log));
    EXPECT_FALSE(logged("bcd"));
}

TEST(IdMatching, WhiteListPairsEachColumnOnItsOwn) {
    // Two records: device 1234:5678 takes files 4321:8765; device ABCD:0001 takes EF01:0002.
    const std::vector<uint16_t> device = {0x1234, 0x5678, 0, 0, 0xABCD, 0x0001, 0, 0};
    const std::vector<uint16_t> file = {0x4321, 0x8765, 0, 0, 0xEF01, 0x0002, 0, 0};
    // The count is in words and each record takes four of them (vendor, product and two zero
    // words), so 8 covers both records. Device word i pairs with file word i.
    const WhiteList wl{8, device.data(), file.data()};

    captured_log().clear();
    IdFilters f{0x1234, 0x5678, 0};
    EXPECT_TRUE(dfu_match_file_ids(f, file_for(0x4321, 0x8765), wl, capture_log));
    EXPECT_TRUE(logged("(EX) bypass vid : 0x1234 -> 0x4321"));
    EXPECT_TRUE(logged("(EX) bypass pid : 0x5678 -> 0x8765"));

    // Vendor from the second record, product from the first: still a match.
    IdFilters mixed{0xABCD, 0x5678, 0};
    // The vendor 0xABCD -> 0xEF01 comes from the second record and the product 0x5678 -> 0x8765
    // from the first. This passes only because each column is looked up on its own, not as a whole
    // record.
    EXPECT_TRUE(dfu_match_file_ids(mixed, file_for(0xEF01, 0x8765), wl, capture_log));

    // A count of 0 switches the list off.
    IdFilters off{0x1234, 0x5678, 0};
    // The same tables with count 0: neither id matches directly and no pair is consulted, so the
    // result is false.
    EXPECT_FALSE(dfu_match_file_ids(off, file_for(0x4321, 0x8765), WhiteList{0, device.data(), file.data()},
                                    capture_log));
}

TEST(IdMatching, WhiteListReadsNoWordBeyondItsCount) {
    // One word per table: the vendor pair is inside, the product word is not.
    // (Under AddressSanitizer a read past these one-word tables fails.)
    std::vector<uint16_t> device(1, 0x1234), file(1, 0x4321);
    // With count 1 only word 0 (vendor 0x1234 -> 0x4321) is inside the list. The product pair
    // would sit at word 1, past the count, and the direct products 0x5678 and 0x5679 differ, so
    // the result must be false.
    IdFilters f{0x1234, 0x5678, 0};
    EXPECT_FALSE(dfu_match_file_ids(f, file_for(0x4321, 0x5679), WhiteList{1, device.data(), file.data()},
                                    capture_log));
}

// dfu_set_white_list clamps the count to kWhiteListMaxWords (65535 becomes the maximum) and keeps
// a smaller count such as 12 as given. A count of 0 with null tables leaves a record that usable()
// rejects.
TEST(WhiteListRecord, CountIsClampedToTheApplicationTables) {
    const std::vector<uint16_t> device(kWhiteListMaxWords), file(kWhiteListMaxWords);
    dfu_set_white_list(65535, device.data(), file.data());
    EXPECT_EQ(dfu_white_list().count, kWhiteListMaxWords);
    EXPECT_EQ(dfu_white_list().device, device.data());  // kept by pointer
    dfu_set_white_list(12, device.data(), file.data());
    EXPECT_EQ(dfu_white_list().count, 12u);
    dfu_set_white_list(0, nullptr, nullptr);
    EXPECT_FALSE(dfu_white_list().usable());
}

}  // namespace
