// The parameter image accessors, the ISP header, the string edit and the
// download images, without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "param/param_sector.h"

namespace {

using Bytes = std::vector<uint8_t>;

// g_mutex guards g_log; capture and log_lines both lock it, so lines written by the log callback
// and read by the test never interleave.
std::mutex g_mutex;
std::vector<std::string> g_log;
void capture(const char* line) {
    std::lock_guard lock(g_mutex);
    g_log.emplace_back(line);
}
std::vector<std::string> log_lines() {
    std::lock_guard lock(g_mutex);
    return g_log;
}

// This writes v big-endian, so 0x00F02000 becomes 00 F0 20 00.
void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The XOR starts from 0x78, so with n = 0 it returns 0x78, the value ISP_Xor_Checksum gives for an
// empty input.
uint8_t xor78(const uint8_t* p, size_t n) {
    uint8_t s = 0x78;
    for (size_t i = 0; i < n; ++i) s ^= p[i];
    return s;
}

// The defaults give type 'A', three blocks, entry 1 pointing to the section at 0x400, and the
// string area at 0x2000 in a 0x4000-byte image.
struct Layout {
    uint8_t type = 'A';
    uint8_t count = 3;
    uint8_t index = 1;
    uint32_t section = 0x400;
    uint32_t area = 0x2000;
    uint32_t size = 0x4000;
    bool mirl = true;
};

// A parameter image: header, entry table, the section's string-area word
// and (when mirl) an initialised string area with slot indexes 1, 2, 3.
Bytes parameter_image(const Layout& l) {
    // Every byte not written below stays 0xFF.
    Bytes b(l.size, 0xFF);
    b[0] = 0x95;
    b[1] = 0x28;
    b[6] = l.count;
    b[7] = l.index;
    b[10] = l.type;
    // Entries start at byte 16 with a stride of 48 for '>' and 44 otherwise. Entry l.index holds
    // the section offset and the others hold 0x100+i; with the defaults, entry 1 at byte 60 holds
    // 0x400.
    const size_t entry = l.type == '>' ? 48 : 44;
    for (size_t i = 0; i < 4; ++i) put_be32(b, 16 + entry * i, i == l.index ? l.section : 0x100 + i);
    // The word at section+312 gives the area with high bits set, so 0x2000 becomes 0x00F02000. It
    // is written only if it fits: a section at 0x3F00 would need bytes up to 0x403C, so those
    // bytes stay 0xFF.
    if (l.section + 316 <= l.size) put_be32(b, l.section + 312, l.area | 0x800000 | 0xF00000);
    if (l.mirl) {
        // "MIRL" marks an initialised area. Bytes 142..144 are the string indexes of the
        // descriptor at area+128, and index n selects slot n-1.
        std::memcpy(&b[l.area], "MIRL", 4);
        b[l.area + 142] = 1;
        b[l.area + 143] = 2;
        b[l.area + 144] = 3;
    }
    return b;
}

// A handle with a context that has no device.
class DeviceLess : public ::testing::Test {
protected:
    // Each test gets a freshly reset context whose log goes to capture, and handle_ points at it.
    void SetUp() override {
        std::lock_guard lock(g_mutex);
        g_log.clear();
        ctx_ = std::make_unique<DFU_Context>();
        DfuContextReset(*ctx_);
        ctx_->log_callback = capture;
        handle_.context = ctx_.get();
    }
    // The pointer is cleared before ctx_ is destroyed, so handle_ never holds a freed context.
    void TearDown() override { handle_.context = nullptr; }

    std::unique_ptr<DFU_Context> ctx_;
    DFU_Handle handle_{};
};

// The UTF-16LE units of slot `slot` of the area at `area`.
std::u16string slot_text(const Bytes& image, uint32_t area, unsigned slot) {
    // Byte 0 is the descriptor's total length, byte 1 its type, then UTF-16LE units follow. A
    // length of 12 yields units at offsets 2 to 10, which is five units.
    const uint8_t* d = &image[area + 192 + 64 * slot];
    std::u16string s;
    for (unsigned i = 2; i + 1 < d[0]; i += 2) s.push_back(char16_t(d[i] | d[i + 1] << 8));
    return s;
}

// ---- ISP header ----------------------------------------------------------

TEST(IspHeader, FieldsChecksumsAndIdWordByType) {
    for (uint8_t type : {uint8_t('A'), uint8_t('>')}) {
        SCOPED_TRACE(type);
        uint8_t* raw = nullptr;
        // The arguments are the two ids, the type, a count of 4 and an address of 0x13000.
        ASSERT_EQ(ISP_Create_Block(&raw, 0x2FE3, 0x0B23, type, 4, 0x13000), 0);
        std::unique_ptr<uint8_t, decltype(&std::free)> h(raw, &std::free);
        const uint8_t* p = h.get();
        EXPECT_EQ(p[0], 0x03);
        EXPECT_EQ(p[1], 0xE8);
        EXPECT_EQ(p[2], type);
        EXPECT_EQ(p[36], 4);
        EXPECT_EQ(p[37], 2);
        // Byte 44 holds the address in 4096-byte units, so 0x13000 / 4096 = 0x13.
        EXPECT_EQ(Bytes(p + 38, p + 48), (Bytes{0, 0, 0, 1, 0, 0x00, 0x13, 0x00, 0x01, 0}));
        // The checksum at byte 63 covers the first 58 bytes for 'A' and the first 62 for '>'.
        const size_t covered = type == 'A' ? 58 : 62;
        EXPECT_EQ(p[63], xor78(p, covered));
        if (type == '>') {
            EXPECT_EQ(p[127], 0x78);
            // Only '>' headers carry this word, built from the two ids and stored little-endian at
            // 256..259.
            const uint32_t word = ((0x2FE3u << 16) + 0x0B23) ^ 0x5A2E91C4u;
            EXPECT_EQ(Bytes(p + 256, p + 260),
                      (Bytes{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)}));
        } else {
            EXPECT_EQ(p[127], 0xFF);
            EXPECT_EQ(p[256], 0xFF);
        }
        // Every other byte is 0xFF.
        for (size_t i = 0; i < isp::kHeaderSize; ++i) {
            const bool field = i <= 47 || i == 63 || (type == '>' && (i == 127 || (i >= 256 && i < 260)));
            if (!field) {
                ASSERT_EQ(p[i], 0xFF) << i;
            }
        }
    }
}

TEST(IspHeader, UnknownTypeGives5WithTheBlockAllocated) {
    uint8_t* raw = nullptr;
    // The block is allocated even when the type is refused, so the caller must still free it.
    EXPECT_EQ(ISP_Create_Block(&raw, 1, 2, 'B', 0, 0), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_NE(raw, nullptr);
    std::free(raw);
    EXPECT_EQ(ISP_Create_Block(nullptr, 1, 2, 'A', 0, 0), DFU_ERR_ARGUMENT);
    EXPECT_EQ(ISP_Xor_Checksum(nullptr, 0), 0x78);
}

// ---- Accessors -----------------------------------------------------------

TEST(ParameterImage, AccessorsByTypeAndTheirRefusals) {
    uint32_t out = 0;
    Bytes a = parameter_image({});
    // Entry 2 with 44-byte entries is at 16 + 2*44 = 104.
    put_be32(a, 104, 0xA0A1A2A3);  // entry 2 of 44-byte entries
    EXPECT_EQ(ISP_Get_Block_Entry(a.data(), a.size(), 2, &out), 0);
    EXPECT_EQ(out, 0xA0A1A2A3u);

    Bytes b = parameter_image({.type = '>'});
    // With 48-byte entries, entry 2 is at 16 + 96 = 112.
    put_be32(b, 112, 0xB0B1B2B3);  // entry 2 of 48-byte entries
    EXPECT_EQ(ISP_Get_Block_Entry(b.data(), b.size(), 2, &out), 0);
    EXPECT_EQ(out, 0xB0B1B2B3u);

    Bytes ff = parameter_image({.type = 0xFF});
    EXPECT_EQ(ISP_Get_Block_Type(ff.data(), ff.size(), &out), 0);
    // Type 0xFF is reported as 'A', and the length as the count byte's 3.
    EXPECT_EQ(out, uint32_t('A'));
    EXPECT_EQ(ISP_Get_Block_Length(ff.data(), ff.size(), &out), 0);
    EXPECT_EQ(out, 3u);

    Bytes swapped = parameter_image({});
    std::swap(swapped[0], swapped[1]);
    Bytes other_type = parameter_image({.type = 'B'});
    EXPECT_EQ(ISP_Get_Block_Length(swapped.data(), swapped.size(), &out), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(ISP_Get_Block_Type(other_type.data(), other_type.size(), &out), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(ISP_Get_Block_Entry(other_type.data(), other_type.size(), 0, &out), DFU_ERR_PARAMETER_BLOCK);
    // An entry past the image's end, an image shorter than its header.
    EXPECT_EQ(ISP_Get_Block_Entry(a.data(), 107, 2, &out), DFU_ERR_PARAMETER_BLOCK);
    // An index this large puts the entry offset far past the image, and it is refused.
    EXPECT_EQ(ISP_Get_Block_Entry(a.data(), a.size(), 0x7FFFFFFF, &out), DFU_ERR_PARAMETER_BLOCK);
    // Eight bytes end before the type byte at offset 10.
    EXPECT_EQ(ISP_Get_Block_Type(a.data(), 8, &out), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(ISP_Get_Block_Length(nullptr, 0, &out), DFU_ERR_ARGUMENT);
    EXPECT_FALSE(ReadBE32(a.data(), 16, 10, 3, &out));
    EXPECT_TRUE(ReadBE32(a.data(), 16, 10, 2, &out));
}

// ---- String edit ---------------------------------------------------------

TEST_F(DeviceLess, StringKindsGoToTheirSlots) {
    struct Case {
        int32_t kind;
        uint8_t index_byte;  // written at the kind's slot index byte
        unsigned slot;
    };
    // Kinds 1, 2 and 3 read their index bytes at area+142, 143 and 144, and kind 4 shares 142. The
    // slot is the index byte minus one, and an index of 0xFF falls back to the kind's usual slot,
    // as kind 3 going to slot 2 shows.
    const Case cases[] = {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {4, 1, 0}, {3, 0xFF, 2}, {2, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Layout l;
        Bytes image = parameter_image(l);
        image[l.area + (c.kind == 2 ? 143 : c.kind == 3 ? 144 : 142)] = c.index_byte;
        ASSERT_EQ(ISP_Modify_String(&handle_, image.data(), l.size, l.area, c.kind, "Hello"), 0);
        EXPECT_EQ(slot_text(image, l.area, c.slot), u"Hello");
        const uint8_t* d = &image[l.area + 192 + 64 * c.slot];
        // 12 = 2 header bytes + 5 units * 2; the type byte 3 is the USB string descriptor type.
        EXPECT_EQ(d[0], 12);
        EXPECT_EQ(d[1], 3);
        const uint8_t* e = &image[l.area + 64 + 6 * c.slot];
        // For slot 0 of area 0x2000 this is 0x20C0 | 0x800000 = 0x8020C0, so the entry reads 0,
        // 12, 00, 80, 20, C0.
        const uint32_t address = (l.area + 192 + 64 * c.slot) | 0x800000;
        EXPECT_EQ(Bytes(e, e + 6), (Bytes{0, 12, uint8_t(address >> 24), uint8_t(address >> 16),
                                          uint8_t(address >> 8), uint8_t(address)}));
    }
}

TEST_F(DeviceLess, TextIsCutAtThirtyUtf16Units) {
    struct Case {
        std::string text;
        std::u16string stored;
        int logged;  // the length in the cut line; 0: no line
    };
    // At most 30 UTF-16 units are kept. A longer text is cut and one line logs the original unit
    // count.
    const std::string thirty(30, 'x');
    const Case cases[] = {
        {thirty, std::u16string(30, u'x'), 0},
        {thirty + "y", std::u16string(30, u'x'), 31},
        // 20 two-byte characters: 40 bytes but 20 units, kept whole.
        {std::string(20, '\0'), std::u16string(20, u'\u00E9'), 0},
        // A pair that would be cut in half is dropped.
        {std::string(29, 'a') + "\xF0\x9F\x98\x80", std::u16string(29, u'a'), 31},
        {"bad \xC3(", u"bad \uFFFD(", 0},
    };
    for (Case c : cases) {
        // This placeholder becomes 20 copies of the two-byte UTF-8 "é": 40 bytes but only 20
        // units.
        if (c.text.front() == '\0') {
            c.text.clear();
            for (int i = 0; i < 20; ++i) c.text += "\xC3\xA9";
        }
        SCOPED_TRACE(c.text);
        {
            std::lock_guard lock(g_mutex);
            g_log.clear();
        }
        Layout l;
        Bytes image = parameter_image(l);
        ASSERT_EQ(ISP_Modify_String(&handle_, image.data(), l.size, l.area, 1, c.text.c_str()), 0);
        EXPECT_EQ(slot_text(image, l.area, 0), c.stored);
        // The length byte is 2 bytes per unit plus 2, so 30 units give 62.
        EXPECT_EQ(image[l.area + 192], 2 * c.stored.size() + 2);
        const auto lines = log_lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(" string length " + std::to_string(c.logged) + " ---> 30"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(DeviceLess, RefusedEditsLeaveTheSlotAlone) {
    struct Case {
        const char* name;
        int32_t kind;
        uint8_t index_byte;
        uint32_t area;
        bool mirl;
        int result;
    };
    // 0x3001 + 4096 = 0x4001, which is one byte past the 0x4000-byte image. An area without "MIRL"
    // needs a device descriptor, and there is no device.
    const Case cases[] = {
        {"kind 0", 0, 1, 0x2000, true, DFU_ERR_PARAMETER_BLOCK},
        {"kind 5", 5, 1, 0x2000, true, DFU_ERR_PARAMETER_BLOCK},
        {"slot index 0", 1, 0, 0x2000, true, DFU_ERR_PARAMETER_BLOCK},
        {"slot index 5", 1, 5, 0x2000, true, DFU_ERR_PARAMETER_BLOCK},
        {"area past the image", 1, 1, 0x3001, true, DFU_ERR_PARAMETER_BLOCK},
        {"area to initialise, no device", 1, 1, 0x2000, false, DFU_ERR_PARAMETER_BLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.mirl = c.mirl;
        Bytes image = parameter_image(l);
        // The index byte is set only in an initialised area; otherwise it stays 0xFF.
        if (c.mirl) image[l.area + 142] = c.index_byte;
        const Bytes before = image;
        EXPECT_EQ(ISP_Modify_String(&handle_, image.data(), l.size, c.area, c.kind, "Text"), c.result);
        // The four 64-byte slot descriptors, area+192 up to area+448, must be unchanged.
        EXPECT_EQ(Bytes(image.begin() + l.area + 192, image.begin() + l.area + 448),
                  Bytes(before.begin() + l.area + 192, before.begin() + l.area + 448));
    }
    Bytes image = parameter_image({});
    EXPECT_EQ(ISP_Modify_String(&handle_, image.data(), 0x4000, 0x2000, 1, nullptr), DFU_ERR_ARGUMENT);
    // A zero handle has no context, so the call is refused as an argument error.
    DFU_Handle bare{};
    EXPECT_EQ(ISP_Modify_String(&bare, image.data(), 0x4000, 0x2000, 1, "x"), DFU_ERR_ARGUMENT);
}

// ---- Download images -----------------------------------------------------

TEST_F(DeviceLess, StringDownloadCarriesHeaderAndEditedArea) {
    for (uint8_t type : {uint8_t('A'), uint8_t('>'), uint8_t(0xFF)}) {
        SCOPED_TRACE(type);
        Layout l;
        l.type = type;
        Bytes image = parameter_image(l);
        // Kind 0 is skipped here and the build still succeeds, whereas ISP_Modify_String refuses
        // kind 0; kind 5 in the last case below stops the build.
        const uint32_t kinds[] = {0, 3, 1};
        const char* texts[] = {"skipped", "SN-1234", "Maker"};
        Bytes download;
        ASSERT_EQ(isp_build_string_download(&handle_, image.data(), l.size, 3, kinds, texts, 0x2FE3, 0x0B23,
                                            download),
                  0);
        ASSERT_EQ(download.size(), isp::kStringDownloadSize);
        // Type 0xFF is written into the header as 'A'.
        EXPECT_EQ(download[2], type == '>' ? '>' : 'A');
        EXPECT_EQ(download[36], 2);  // block count 3, minus one
        EXPECT_EQ(download[43], 0x00);
        EXPECT_EQ(download[44], 0x02);  // 0x2000 / 4096
        const Bytes area(image.begin() + l.area, image.begin() + l.area + 4096);
        // The download is an 8192-byte header followed by the string area, which was edited in
        // place in the caller's image.
        EXPECT_EQ(Bytes(download.begin() + 8192, download.end()), area);
        EXPECT_EQ(slot_text(image, l.area, 2), u"SN-1234");
        EXPECT_EQ(slot_text(image, l.area, 0), u"Maker");
        // The first byte of slot 1's descriptor is still 0xFF.
        EXPECT_EQ(image[l.area + 192 + 64], 0xFF);  // the product slot is untouched
    }
}

TEST_F(DeviceLess, MalformedBlocksGive5AndBuildNothing) {
    struct Case {
        const char* name;
        Layout layout;
        uint32_t size;  // bytes of the image handed over
    };
    // Entry 200 would sit at 16 + 44*200 = 0x2270, past the 0x2000 bytes handed over. An area at
    // 0x3800 ends at 0x4800. An area at 0x3000 ends at 0x4000, one byte past 0x3FFF.
    const Case cases[] = {
        {"shorter than the header", {}, 12},
        {"entry index past the image", {.index = 200}, 0x2000},
        {"section word past the image", {.section = 0x3F00}, 0x4000},
        {"string area past the image", {.area = 0x3800}, 0x4000},
        {"string area offset at the end", {.area = 0x3000}, 0x3FFF},
        {"bad type", {.type = 'Z'}, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = c.layout;
        l.size = 0x4000;
        // An area that does not fit in the 0x4000-byte vector is not initialised, so the builder
        // helper writes nothing past its end.
        if (l.area + 4096 > l.size) l.mirl = false;
        Bytes image = parameter_image(l);
        const uint32_t kinds[] = {1};
        const char* texts[] = {"x"};
        Bytes download;
        EXPECT_EQ(isp_build_string_download(&handle_, image.data(), c.size, 1, kinds, texts, 1, 2, download),
                  DFU_ERR_PARAMETER_BLOCK);
        EXPECT_TRUE(download.empty());
    }
    // A refused edit stops the update.
    Bytes image = parameter_image({});
    // Kind 1 is applied first, then kind 5 is refused, and no download is built.
    const uint32_t kinds[] = {1, 5, 3};
    const char* texts[] = {"a", "b", "c"};
    Bytes download;
    EXPECT_EQ(isp_build_string_download(&handle_, image.data(), 0x4000, 3, kinds, texts, 1, 2, download),
              DFU_ERR_PARAMETER_BLOCK);
    EXPECT_TRUE(download.empty());
}

TEST(CalibrationDownload, WholeUnitsOfTheCallersDataBehindTheHeader) {
    Layout l;
    l.size = 0x8000;
    const Bytes image = parameter_image(l);
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    Bytes download;
    // 10000 bytes give two whole 4096-byte units, 8192 bytes, behind the 8192-byte header, so the
    // download is 16384 bytes.
    ASSERT_EQ(isp_build_calibration_download(image.data(), l.size, data.data(), 10000, 1, 2, download), 0);
    ASSERT_EQ(download.size(), 16384u);
    EXPECT_EQ(download[44], 0x03);  // (0x2000 + 0x1000) / 4096
    EXPECT_EQ(download[45], 0x00);
    EXPECT_EQ(download[46], 0x01);
    EXPECT_EQ(Bytes(download.begin() + 8192, download.end()), Bytes(data.begin(), data.begin() + 8192));

    struct Refusal {
        const char* name;
        uint32_t size;
        uint32_t image_size;
        int result;
    };
    // An 0x6000-byte size starting at 0x3000 would end at 0x9000, past 0x8000. 0xFFFFFFFF wraps 32
    // bits when added to the start.
    const Refusal refusals[] = {
        {"below one unit", 4095, 0x8000, 5},
        {"past the image", 0x6000, 0x8000, 5},
        {"wraps 32 bits", 0xFFFFFFFF, 0x8000, 5},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Only 16 bytes back the wrapping size, so the size must be refused from its value alone.
        Bytes big(r.size == 0xFFFFFFFF ? 16 : r.size);
        Bytes out;
        EXPECT_EQ(isp_build_calibration_download(image.data(), r.image_size, big.data(), r.size, 1, 2, out),
                  r.result);
        EXPECT_TRUE(out.empty());
    }
    Bytes out;
    // Null data is refused as an argument error even with a valid unit size.
    EXPECT_EQ(isp_build_calibration_download(image.data(), l.size, nullptr, 4096, 1, 2, out),
              DFU_ERR_ARGUMENT);
}

}  // namespace
