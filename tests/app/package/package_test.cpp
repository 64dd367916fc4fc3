// A package written through the resource layer and read back with
// LoadResources and CheckBinaryLength; the condition codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "package/condition_code.h"
#include "package/id_list.h"  // the builder writes the lists the reader is tested on
#include "package/package_resources.h"
#include "resource_store.h"
#include "support/temp_folder.h"

using namespace tarnwick;

namespace fs = std::filesystem;
using zelm::res::ResId;

namespace {

// Stored as the builder stores an enciphered resource.
std::vector<uint8_t> enciphered(const std::vector<uint8_t>& plain) {
    // Builds a package by writing resources into a small file with ResourceUpdate, then reads it
    // with LoadResources into PackageResources. The tests check the lists, slots and images it
    // finds, the log lines it writes, CheckBinaryLength's switch between slots, and the title and
    // settings read straight from the module. The helpers shape resources as the builder does: id
    // lists are encoded and then enciphered, images follow a seeded byte pattern, and lengths are
    // big-endian 32-bit words. Each load reopens the file, so it sees the last committed write.
    // ConditionPasses and ConditionLabel have their own table.
    return EncodeResourceData(plain, static_cast<uint32_t>(plain.size()), true).value();
}

std::vector<uint8_t> list(std::vector<uint16_t> words) {
    return enciphered(zelm::builder::EncodeIdList(words));
}

// Byte i is seed + 3 * i, cut to 8 bits, so different seeds give images that can be told apart.
std::vector<uint8_t> image(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 3);
    return v;
}

// Most significant byte first: be32(37) is 00 00 00 25.
std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

class Package : public ::testing::Test {
protected:
    // The file starts out holding only "program image", so every resource comes from write. An
    // empty temp path stops the test before any file is made.
    void SetUp() override {
        dir_ = temp_folder_.path();
        ASSERT_FALSE(dir_.empty());
        file_ = dir_ / "tool";
        std::ofstream(file_, std::ios::binary) << "program image";
    }

    // Every entry gets language 0x400. Any failing put, or a failing commit, fails the test.
    void write(const std::vector<std::tuple<ResId, uint16_t, std::vector<uint8_t>>>& resources) {
        auto update = zelm::res::ResourceUpdate::begin(file_);
        ASSERT_TRUE(update);
        for (const auto& [type, id, data] : resources) ASSERT_TRUE(update->put(type, id, 0x400, data));
        ASSERT_TRUE(update->commit());
    }

    std::shared_ptr<const zelm::res::ResourceModule> module() {
        auto m = zelm::res::ResourceModule::open(file_);
        EXPECT_TRUE(m);
        return std::make_shared<const zelm::res::ResourceModule>(std::move(*m));
    }

    // The log is cleared first, so each load's lines can be checked on their own.
    bool load() {
        log_.clear();
        return LoadResources(pkg_, module(), [&](const std::string& line) { log_ += line; });
    }

    zelm::test::TempFolder temp_folder_{"package_test"};
    fs::path dir_, file_;
    PackageResources pkg_;
    std::string log_;
};

const ResId kName = ResId::named("NAME");
const ResId kBin = ResId::named("BIN");
const ResId kLen = ResId::named("LEN");
constexpr uint16_t kRc = zelm::res::RT_RCDATA;

// Resource 133 is the source id list, 134 the destination list and 142 the erase rules. NAME, BIN
// and LEN share the ids 1000 and up for slots. Id 999 has a name but does not become a slot, and
// 1005 is a slot even though its length is wrong.
TEST_F(Package, RoundTrip) {
    zelm::res::StringBlock block{};
    block[12] = u"Line Package";
    const auto img0 = image(37, 1), img1 = image(64, 9);
    write({
        {kRc, 133, list({0x0C45, 0x6366, 0x0100, 0x0001, 0x0C45, 0x6367, 0x0200, 0, 0x1111, 0x2222, 3, 4})},
        {kRc, 134, list({0x0C45, 0x6366, 0x0101, 0x0002, 0x0C45, 0x6367, 0x0201, 0})},
        {kRc, 142, list({0x0C45, 0x6366, 0x0100, 0x0005, 0x0302, 1, 2})},  // one whole rule
        {kRc, 147, list({0x0100, 0x0010, 0x0003, 0x0002, 0, 0, 0, 0})},
        {kRc, 141, enciphered(text("[SETTING]\nFlashSize=4\n"))},
        {zelm::res::RT_STRING, zelm::res::string_block_id(140), zelm::res::encode_string_block(block)},
        {kName, 999, text("not a slot")},
        {kName, 1000, text("Main")},
        {kBin, 1000, enciphered(img0)},
        {kLen, 1000, be32(37)},
        {kName, 1001, text("Second")},
        {kBin, 1001, enciphered(img1)},
        {kLen, 1001, be32(64)},
        {kName, 1005, text("Bad length")},
        {kBin, 1005, enciphered(image(64, 2))},
        {kLen, 1005, be32(40)},
        {kBin, 152, std::vector<uint8_t>(16)},
    });
    ASSERT_TRUE(load());
    EXPECT_TRUE(pkg_.PackagePresent);
    EXPECT_EQ(pkg_.SlotIds, (std::vector<uint16_t>{1000, 1001, 1005}));

    // The destination's count governs; only the pairs that both lists hold are walked.
    EXPECT_EQ(pkg_.SourceWords, 12u);
    // Records are four words long, so the 8 destination words pair with 2 source records. Source
    // words 8 to 11 are only logged. SourceRecord(1) starts at word 4, so its PID is word 5,
    // 0x6367.
    EXPECT_EQ(pkg_.DestinationWords, 8u);
    EXPECT_EQ(pkg_.DeviceIdCount, 8u);
    EXPECT_EQ(pkg_.PairedRecords(), 2u);
    EXPECT_EQ(pkg_.SourceRecord(1).PID, 0x6367);
    EXPECT_EQ(pkg_.DestinationRecord(1).BCD, 0x0201);

    // Erase rules are five words long. The seven erase words hold one whole rule and two words
    // left over, and EraseCount reports the 5 words used. The rule's fifth word 0x0302 splits into
    // bcd_code 3 from the high byte and sub_code 2 from the low byte.
    ASSERT_EQ(pkg_.EraseRuleCount(), 1u);
    EXPECT_EQ(pkg_.EraseCount, 5u);
    EXPECT_EQ(pkg_.EraseRuleAt(0).bcd_code(), 3);
    EXPECT_EQ(pkg_.EraseRuleAt(0).sub_code(), 2);
    ASSERT_TRUE(pkg_.SlotCondition(0));
    EXPECT_EQ(pkg_.SlotCondition(0)->BCD, 0x0100);
    EXPECT_EQ(pkg_.SlotCondition(0)->BCDCode, 3);
    EXPECT_FALSE(pkg_.SlotCondition(2));

    // Slot 0's image: its LEN, not the padded BIN size, with 100 0xFF bytes after it.
    FirmwareImage im = pkg_.Image();
    ASSERT_EQ(im.length, 37u);
    ASSERT_EQ(im.buffer->size(), 137u);
    EXPECT_TRUE(std::equal(img0.begin(), img0.end(), im.buffer->begin()));
    EXPECT_TRUE(std::all_of(im.buffer->begin() + 37, im.buffer->end(), [](uint8_t b) { return b == 0xFF; }));
    // The enciphered 37-byte BIN is stored as 48 bytes, three 16-byte blocks. 0x25 is the length
    // 37 in hex.
    EXPECT_NE(log_.find(" [RES] sfw resource read ok, size 48 \r\n [RES] load sfw 0x25\r\n"),
              std::string::npos);
    EXPECT_NE(log_.find(" [RES] Src[8] : 1111 / 2222 / 0003 / 0004\r\n"), std::string::npos);
    EXPECT_NE(log_.find(" [RES] Erase[0] : 0C45 / 6366 / 0100 / 0005 / 0302\r\n"), std::string::npos);
    EXPECT_TRUE(log_.ends_with(" [RES] Load resource list ok, i found 8 resources\r\n"));

    // CheckBinaryLength takes any slot, also one whose length is not a multiple of 16.
    std::string relay;
    auto to_relay = [&](const std::string& s) { relay += s; };
    // A switch replaces the image with exactly that slot's bytes, 64 for slot 1 and 37 for slot 0.
    // It adds none of the 0xFF tail that the load adds, and returns 1.
    EXPECT_EQ(CheckBinaryLength(pkg_, 1, to_relay), 1);
    im = pkg_.Image();
    EXPECT_EQ(*im.buffer, img1);
    EXPECT_EQ(CheckBinaryLength(pkg_, 0, to_relay), 1);
    im = pkg_.Image();
    EXPECT_EQ(*im.buffer, img0);
    // Slot 2 (id 1005) stores 64 bytes but a LEN of 40, so the call returns 0 and relays the
    // mismatch. Slot 3 is past the three slots: it returns 0 and relays nothing more.
    EXPECT_EQ(CheckBinaryLength(pkg_, 2, to_relay), 0);
    EXPECT_EQ(relay, "Length not match.\r\n");
    EXPECT_EQ(CheckBinaryLength(pkg_, 3, to_relay), 0);
    EXPECT_EQ(*pkg_.Image().buffer, img0);  // a failure keeps the image

    const auto m = module();
    // The title is string 140 of the string table, and the settings are resource 141 after
    // deciphering.
    EXPECT_EQ(LoadToolTitle(*m), "Line Package");
    EXPECT_EQ(LoadInternalSetting(*m), "[SETTING]\nFlashSize=4\n");
}

// Each list fails in its own way and is reported on its own log line. 133 is a 4-byte placeholder,
// 134 has one byte of its 10-byte marker flipped, and 142 claims more words than it holds. The
// load returns false, but the erase words it did read are kept.
TEST_F(Package, InvalidListsAndPlaceholders) {
    std::vector<uint8_t> wrong_marker = zelm::builder::EncodeIdList(std::vector<uint16_t>{1, 2, 3, 4});
    wrong_marker[9] ^= 1;
    // More words claimed than held: only the whole records the resource holds.
    std::vector<uint8_t> overlong = zelm::builder::EncodeIdList(std::vector<uint16_t>{0, 8, 9, 10, 11, 12});
    // Bytes 10 and 11 follow the 10-byte marker and hold the word count, which is set here far
    // above the six words given. After the marker and count, the 32 enciphered bytes leave 20
    // bytes, or ten words. These are the six given plus four zero words, which make two whole
    // five-word rules.
    overlong[10] = 0xFF;
    overlong[11] = 0x0F;
    write({
        {kRc, 133, std::vector<uint8_t>(4)},  // the delivered placeholder
        {kRc, 134, enciphered(wrong_marker)},
        {kRc, 142, enciphered(overlong)},  // 32 bytes hold 10 words: two whole rules
        {kRc, 141, enciphered(std::vector<uint8_t>(16))},
        {kName, 1000, text("Empty")},
        {kBin, 1000, {0}},
        {kLen, 1000, {0}},
        {kBin, 153, std::vector<uint8_t>(16)},
    });
    EXPECT_FALSE(load());
    EXPECT_NE(log_.find(" [RES] src list resource read ok, size 4 \r\n [RES] invalid src list..\r\n"),
              std::string::npos);
    EXPECT_NE(log_.find(" [RES] invalid dest list.\r\n"), std::string::npos);
    EXPECT_NE(log_.find(" [RES] condition list resource load fail.\r\n"), std::string::npos);
    EXPECT_NE(log_.find(" [RES] sfw resource empty\r\n"), std::string::npos);
    EXPECT_EQ(pkg_.DeviceIdCount, 0u);
    EXPECT_EQ(pkg_.PairedRecords(), 0u);
    // Erase[4] is the fifth word, 11. Erase[10], the first entry past the ten read, stays 0.
    EXPECT_EQ(pkg_.EraseCount, 10u);
    EXPECT_EQ(pkg_.Erase[4], 11);
    EXPECT_EQ(pkg_.Erase[10], 0);
    EXPECT_TRUE(pkg_.SlotIds.empty());
    EXPECT_TRUE(pkg_.Image().empty());
    EXPECT_EQ(LoadInternalSetting(*module()), std::nullopt);  // empty: nothing to lay over

    // A word count above 1000 fills the table and no further.
    std::vector<uint16_t> many(1200, 0x0101);
    // Both lists hold 1200 words. The count stops at 1000, which makes 250 four-word pairs, and
    // the load now succeeds.
    write({{kRc, 133, list(many)}, {kRc, 134, list(many)}});
    EXPECT_TRUE(load());
    EXPECT_EQ(pkg_.DeviceIdCount, 1000u);
    EXPECT_EQ(pkg_.PairedRecords(), 250u);
}

// A list no longer than its marker holds no word count: too short, not a
// list with another marker.
TEST_F(Package, AListOfTheMarkersLengthIsTooShort) {
    write({{kRc, 133, std::vector<uint8_t>(10)}});
    load();
    EXPECT_NE(log_.find(" [RES] src list resource read ok, size 10 \r\n [RES] invalid src list..\r\n"),
              std::string::npos)
        << log_;
    EXPECT_EQ(pkg_.DeviceIdCount, 0u);
}

// ConditionPasses compares a 32-bit device value with a 16-bit record value under a code and a
// side. The same numbers can pass on one side and fail on the other: under code 2, 6 against 5
// passes for Bcd and fails for Sub.
TEST(ConditionCode, BothSides) {
    struct Case {
        uint8_t code;
        ConditionSide side;
        uint32_t device;
        uint16_t record;
        bool passes;
    };
    using S = ConditionSide;
    const Case cases[] = {
        {0, S::Bcd, 5, 5, true},  {0, S::Bcd, 5, 6, false},
        {1, S::Sub, 5, 6, true},  {2, S::Bcd, 6, 5, true},
        {2, S::Bcd, 5, 6, false}, {2, S::Sub, 5, 6, true},
        {2, S::Sub, 6, 5, false}, {3, S::Bcd, 5, 5, true},
        {3, S::Sub, 4, 5, false}, {4, S::Bcd, 5, 6, true},
        {4, S::Sub, 5, 6, false}, {4, S::Sub, 0x10000, 6, true},
        {5, S::Sub, 5, 5, true},  {5, S::Bcd, 6, 5, false},
        {9, S::Bcd, 5, 5, true},  {9, S::Bcd, 5, 4, false},
        {1, S::Bcd, 5, 0, true},  {2, S::Sub, 0, 0, true},  // a record value of 0 always passes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConditionPasses(c.code, c.side, c.device, c.record), c.passes)
            << int(c.code) << (c.side == S::Bcd ? " BCD " : " SUB ") << c.device << " vs " << c.record;
    }
    EXPECT_STREQ(ConditionLabel(3), ">=");
    EXPECT_STREQ(ConditionLabel(6), "");
}

}  // namespace
