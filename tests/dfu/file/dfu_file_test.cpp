/*
 * Exercises the DFU firmware-file layer: the CRC routine, suffix checking in the three suffix
 * modes through both `dfu_load_file` and `dfu_load_buffer`, prefix detection, the store-then-load
 * round trip, failure reporting, loading from standard input and rewrite mode. The suffix rules
 * live in one table, `cases()`, which both loader tests run through `expect_record`. Every
 * expectation on messages reads the fixture's captured log. The fixture clears that log only in
 * `SetUp`, so loops clear it before each case to compare one load's lines.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "fixture.h"

using namespace dfu_test;

namespace {

using Lines = std::vector<std::string>;

// Log expected when the mode requires a suffix (1): the specific error, then the "needed" line.
const Lines kNeededPair(const std::string& error) { return {error, "Valid DFU suffix needed"}; }
// Log expected in the optional mode (2): the same error with a "Warning: " prefix, then the
// future-release notice.
const Lines kWarningPair(const std::string& error) {
    return {"Warning: " + error, "A valid DFU suffix will be required in a future release!!!"};
}

}  // namespace

TEST(DfuCrc, MatchesTheCheckValueAndTheBitwiseDefinition) {
    const char* check = "123456789";
    // The register is not inverted at the end, so the expected value is the complement of the
    // well-known CRC-32 check value 0xCBF43926.
    EXPECT_EQ(dfu_crc32(kDfuCrcInit, reinterpret_cast<const uint8_t*>(check), 9), 0x340BC6D9u);
    // With no bytes, the initial register comes back unchanged.
    EXPECT_EQ(dfu_crc32(kDfuCrcInit, nullptr, 0), 0xFFFFFFFFu);

    Bytes data = pattern(300);
    // Odd start offsets and lengths stepping by 13 give unaligned ranges. Each range must agree
    // with the bit-by-bit reference.
    for (size_t start : {0, 1, 3, 7}) {
        for (size_t n = 0; n + start <= data.size(); n += 13) {
            ASSERT_EQ(dfu_crc32(kDfuCrcInit, data.data() + start, n), reference_crc(data.data() + start, n))
                << start << "+" << n;
        }
    }
    // Passing the result over 37 bytes as the start value for the remaining 263 must equal one
    // pass over all 300, so the CRC can be computed in pieces.
    uint32_t split = dfu_crc32(dfu_crc32(kDfuCrcInit, data.data(), 37), data.data() + 37, 263);
    EXPECT_EQ(split, reference_crc(data.data(), 300));
}

// One table for the suffix rules, run through both loaders.
struct SuffixCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    Bytes image;
    // Suffix mode passed to the loader: 0 for no suffix wanted, 1 for needed, 2 for optional,
    // going by the case names.
    int mode;
    int result;
    Lines log;
    // Expected `suffix_size` after the load. It is 0 whenever the suffix is rejected.
    int suffix_size;
    bool ids_read;  // the suffix's ids stand in the record
    bool crc_ok;    // bcdDFU was taken too
};

class DfuSuffixCheck : public DfuFileTest {
protected:
    // Runs four images (good, bad CRC, no signature, 15 bytes) through each mode. Mode 0 logs only
    // when it meets a good suffix. A bad CRC still leaves the ids read but `bcdDFU` zero. Fifteen
    // bytes is one short of the 16-byte suffix. A bLength of 8 fails even with a good CRC. A
    // bLength of 200 cannot fit the 16-byte image. A bLength of 20 is accepted and counted in
    // full.
    static std::vector<SuffixCase> cases() {
        Bytes payload = pattern(100);
        SuffixSpec bad_crc;
        bad_crc.good_crc = false;
        SuffixSpec no_signature;
        no_signature.signature = false;
        SuffixSpec short_length;
        // The CRC is computed after the length byte is written, so only the length rule can reject
        // this image.
        short_length.length = 8;
        SuffixSpec long_length;
        long_length.length = 200;
        SuffixSpec extended;
        extended.length = 20;
        Bytes good = with_suffix(payload);
        Bytes tiny = pattern(15);
        const char* crc = "DFU suffix CRC does not match";
        const char* sig = "Invalid DFU suffix signature";
        const char* shrt = "File too short for DFU suffix";
        return {
            {"good, needed", good, 1, 0, {}, 16, true, true},
            {"good, optional", good, 2, 0, {}, 16, true, true},
            {"good, none wanted",
             good,
             0,
             0,
             {"Please remove existing DFU suffix before adding a new one."},
             16,
             true,
             true},
            {"bad crc, needed", with_suffix(payload, bad_crc), 1, DFU_ERR_FILE_UNUSABLE, kNeededPair(crc), 0,
             true, false},
            {"bad crc, optional", with_suffix(payload, bad_crc), 2, DFU_ERR_FILE_UNUSABLE, kWarningPair(crc),
             0, true, false},
            {"bad crc, none wanted",
             with_suffix(payload, bad_crc),
             0,
             DFU_ERR_FILE_UNUSABLE,
             {},
             0,
             true,
             false},
            {"no signature, needed", with_suffix(payload, no_signature), 1, DFU_ERR_FILE_UNUSABLE,
             kNeededPair(sig), 0, false, false},
            {"no signature, optional", with_suffix(payload, no_signature), 2, DFU_ERR_FILE_UNUSABLE,
             kWarningPair(sig), 0, false, false},
            {"no signature, none wanted",
             with_suffix(payload, no_signature),
             0,
             DFU_ERR_FILE_UNUSABLE,
             {},
             0,
             false,
             false},
            {"15 bytes, needed", tiny, 1, DFU_ERR_FILE_UNUSABLE, kNeededPair(shrt), 0, false, false},
            {"15 bytes, optional", tiny, 2, DFU_ERR_FILE_UNUSABLE, kWarningPair(shrt), 0, false, false},
            {"15 bytes, none wanted", tiny, 0, DFU_ERR_FILE_UNUSABLE, {}, 0, false, false},
            {"bLength 8",
             with_suffix(payload, short_length),
             1,
             DFU_ERR_FILE_UNUSABLE,
             {"Unsupported DFU suffix length 8"},
             0,
             true,
             true},
            {"bLength beyond the file",
             with_suffix(Bytes(), long_length),
             2,
             DFU_ERR_FILE_UNUSABLE,
             {"Invalid DFU suffix length 200"},
             0,
             true,
             true},
            {"bLength 20", with_suffix(payload, extended), 1, 0, {}, 20, true, true},
        };
    }

    // The image and total size are checked even for rejected loads: the loader keeps the whole
    // file however the suffix check ends. An unread id stays 0xFFFF.
    void expect_record(const SuffixCase& c, const DfuFile& f, int result) {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log_lines(), c.log);
        EXPECT_EQ(f.total_size, int32_t(c.image.size()));
        EXPECT_EQ(f.image, c.image);
        EXPECT_EQ(f.suffix_size, c.suffix_size);
        EXPECT_EQ(f.prefix_size, 0);
        SuffixSpec ids;
        // A default `SuffixSpec` holds the same ids that `with_suffix` wrote into every case
        // image.
        EXPECT_EQ(f.idVendor, c.ids_read ? ids.vendor : 0xFFFF);
        EXPECT_EQ(f.idProduct, c.ids_read ? ids.product : 0xFFFF);
        EXPECT_EQ(f.bcdDevice, c.ids_read ? ids.device : 0xFFFF);
        EXPECT_EQ(f.bcdDFU, c.crc_ok ? ids.dfu : 0);
    }
};

TEST_F(DfuSuffixCheck, FromFile) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        // Without this clear, one case's messages would leak into the next comparison.
        log_lines().clear();
        // Every case rewrites the same path, replacing the previous contents.
        write_file(path("fw.bin"), c.image);
        DfuFile f;
        f.name = path("fw.bin");
        expect_record(c, f, dfu_load_file(&f, c.mode));
    }
}

// The same table goes through the in-memory loader, so both entry points must give identical
// records and logs.
TEST_F(DfuSuffixCheck, FromBuffer) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        log_lines().clear();
        DfuFile f;
        expect_record(c, f,
                      dfu_load_buffer(&f, c.image.data(), uint32_t(c.image.size()), c.mode, nullptr, false));
    }
}

// A successful prefixed load followed by a failed plain load must not leave prefix, address, id or
// `bcdDFU` values behind.
TEST_F(DfuFileTest, BufferLoadResetsWhatThePreviousLoadFound) {
    // A prefixed file with a good suffix, then an image without a suffix.
    Bytes body = pattern(64);
    // The bytes after the first four give the little-endian length 64, matching the body, which is
    // what makes the prefix count as detected.
    const uint8_t head[8] = {0x01, 0x00, 0x02, 0x00, 64, 0, 0, 0};
    body.insert(body.begin(), head, head + 8);
    Bytes first = with_suffix(body);
    DfuFile f;
    ASSERT_EQ(dfu_load_buffer(&f, first.data(), uint32_t(first.size()), 1, nullptr, false), 0);
    ASSERT_EQ(f.prefix_size, 8);
    ASSERT_EQ(f.suffix_size, 16);

    Bytes second = pattern(40);
    EXPECT_EQ(dfu_load_buffer(&f, second.data(), uint32_t(second.size()), 2, nullptr, false),
              DFU_ERR_FILE_UNUSABLE);
    EXPECT_EQ(f.suffix_size, 0);
    EXPECT_EQ(f.prefix_size, 0);
    EXPECT_EQ(f.prefix_type, 0);
    EXPECT_EQ(f.load_address, 0u);
    EXPECT_EQ(f.bcdDFU, 0);
    EXPECT_EQ(f.idVendor, 0xFFFF);
    EXPECT_EQ(f.idProduct, 0xFFFF);
    EXPECT_EQ(f.bcdDevice, 0xFFFF);
    // With prefix and suffix both zero, the payload is the whole 40-byte image.
    EXPECT_EQ(dfu_payload_size(f), 40);
}

// The user code attribute is four bytes at 0x2128. Value 0 silences the check as mode 0 does.
// Value 1 keeps mode 1. Any other value logs before the usual error. An image of 0x212C bytes ends
// exactly after the field, while 0x212B bytes is too short and leaves mode 1 in force.
TEST_F(DfuFileTest, UserCodeAttributeSetsTheSuffixMode) {
    struct Case {
        const char* what;
        size_t size;
        int64_t attribute;  // -1: image too short to hold it
        bool good_suffix;
        int result;
        Lines log;
    };
    const char* sig = "Invalid DFU suffix signature";
    Lines unknown = kNeededPair(sig);
    // The unknown-attribute line comes first, then the same pair as mode 1.
    unknown.insert(unknown.begin(), "Unknown UserCodeAttribute 0x1234 !!!");
    const Case cases[] = {
        {"0 turns the check off", 0x3000, 0, false, DFU_ERR_FILE_UNUSABLE, {}},
        {"0 with a good suffix",
         0x3000,
         0,
         true,
         0,
         {"Please remove existing DFU suffix before adding a new one."}},
        {"1 keeps the mode", 0x3000, 1, false, DFU_ERR_FILE_UNUSABLE, kNeededPair(sig)},
        {"other values log", 0x3000, 0x1234, false, DFU_ERR_FILE_UNUSABLE, unknown},
        {"ends just inside the image", 0x212C, 0, false, DFU_ERR_FILE_UNUSABLE, {}},
        {"image too short", 0x212B, -1, false, DFU_ERR_FILE_UNUSABLE, kNeededPair(sig)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_lines().clear();
        // Zero bytes: an image read past its end would likely see attribute 0.
        Bytes body(c.size - 16, 0);
        auto put = [&](Bytes& b) {
            // Most significant byte first: 0x1234 is written as 00 00 12 34.
            for (int i = 0; i < 4; ++i) b[0x2128 + i] = uint8_t(c.attribute >> (24 - 8 * i));
        };
        // For 0x3000 the body (0x2FF0 bytes) holds the field. For 0x212C the body is only 0x211C
        // bytes, so the field is written after the suffix is added.
        bool in_body = c.attribute >= 0 && body.size() >= 0x212C;
        if (in_body) put(body);
        SuffixSpec spec;
        spec.signature = c.good_suffix;
        Bytes image = with_suffix(body, spec);
        if (c.attribute >= 0 && !in_body) put(image);  // lands in the suffix's CRC field
        ASSERT_EQ(image.size(), c.size);
        write_file(path("uca.bin"), image);
        DfuFile f;
        f.name = path("uca.bin");
        // Mode 1 is passed in every case, so any change in behaviour comes from the attribute
        // alone.
        EXPECT_EQ(dfu_load_file(&f, 1), c.result);
        EXPECT_EQ(log_lines(), c.log);
    }
}

// Calls `parse_dfu_prefix` on hand-filled records. The 99 preset checks that a missing prefix
// resets `prefix_size` to 0.
TEST_F(DfuFileTest, Prefixes) {
    struct Case {
        const char* what;
        Bytes image;
        int suffix_size;
        int prefix_size, type;
        uint32_t address;
    };
    // Builds a TI-style header: bytes 01 00 10 00, then a little-endian length, with 0xEE filling
    // the rest.
    auto ti = [](uint32_t length, size_t total) {
        Bytes b(total, 0xEE);
        const uint8_t head[8] = {0x01,
                                 0x00,
                                 0x10,
                                 0x00,
                                 uint8_t(length),
                                 uint8_t(length >> 8),
                                 uint8_t(length >> 16),
                                 uint8_t(length >> 24)};
        std::copy(head, head + 8, b.begin());
        return b;
    };
    auto nxp = [](uint8_t b0, uint8_t b1, size_t total) {
        Bytes b(total, 0xEE);
        b[0] = b0;
        b[1] = b1;
        return b;
    };
    // A TI prefix is taken only when the length equals total minus suffix minus 8. One byte off
    // refuses it. For 20 bytes, 20 − 16 − 8 = −4 wraps to 0xFFFFFFFC and must not match. An NXP
    // prefix needs 16 bytes before the 16-byte suffix, so 32 bytes fit and 31 do not. The high
    // bits of the first two bytes do not stop the match.
    const Case cases[] = {
        {"TI Stellaris", ti(100 - 16 - 8, 100), 16, 8, 1, 0x4000},
        {"TI Stellaris, no suffix", ti(100 - 8, 100), 0, 8, 1, 0x4000},
        {"TI Stellaris, wrong length", ti(100 - 16 - 7, 100), 16, 0, 0, 0},
        {"TI Stellaris, length wrapping below zero", ti(0xFFFFFFFC, 20), 16, 0, 0, 0},
        {"NXP LPC", nxp(0x1A, 0x3F, 64), 16, 16, 2, 0},
        {"NXP LPC, high bits set", nxp(0xDA, 0xFF, 64), 16, 16, 2, 0},
        {"NXP LPC, no room before the suffix", nxp(0x1A, 0x3F, 31), 16, 0, 0, 0},
        {"NXP LPC, exactly room", nxp(0x1A, 0x3F, 32), 16, 16, 2, 0},
        {"7 bytes", Bytes{0x01, 0x00, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
        {"plain image", Bytes(64, 0), 16, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DfuFile f;
        f.image = c.image;
        f.total_size = int32_t(c.image.size());
        f.suffix_size = c.suffix_size;
        f.prefix_size = 99;
        parse_dfu_prefix(&f);
        EXPECT_EQ(f.prefix_size, c.prefix_size);
        EXPECT_EQ(f.prefix_type, c.type);
        EXPECT_EQ(f.load_address, c.address);
        // Whatever the sizes, the computed payload length must never go negative.
        EXPECT_GE(dfu_payload_size(f), 0);
    }
}

// Storing drops any prefix and writes the payload plus a fresh suffix with the loaded ids: 84 + 16
// = 100 bytes either way.
TEST_F(DfuFileTest, StoreThenLoadRoundTrips) {
    struct Case {
        const char* what;
        Bytes head;  // a prefix, or nothing
        int prefix_size;
    };
    const Case cases[] = {
        {"no prefix", {}, 0},
        {"TI Stellaris prefix is not written", {0x01, 0x00, 0x01, 0x00, 84, 0, 0, 0}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload = pattern(84, 7);
        Bytes body = c.head;
        body.insert(body.end(), payload.begin(), payload.end());
        SuffixSpec spec;
        spec.vendor = 0x1111;
        spec.product = 0x2222;
        spec.device = 0x3333;
        spec.dfu = 0x011A;
        Bytes image = with_suffix(body, spec);

        DfuFile f;
        ASSERT_EQ(dfu_load_buffer(&f, image.data(), uint32_t(image.size()), 1, nullptr, false), 0);
        ASSERT_EQ(f.prefix_size, c.prefix_size);
        f.name = path("stored.bin");
        ASSERT_EQ(dfu_store_file(&f), 0);

        Bytes written = read_file(f.name);
        ASSERT_EQ(written.size(), 100u);
        EXPECT_EQ(written, with_suffix(payload, spec));
        // The last four bytes hold, little-endian, the CRC of the first 96.
        EXPECT_EQ(written[96] | written[97] << 8 | written[98] << 16 | uint32_t(written[99]) << 24,
                  reference_crc(written.data(), 96));

        DfuFile back;
        back.name = f.name;
        ASSERT_EQ(dfu_load_file(&back, 1), 0);
        EXPECT_EQ(Bytes(dfu_payload(back), dfu_payload(back) + dfu_payload_size(back)), payload);
        EXPECT_EQ(back.idVendor, 0x1111);
        EXPECT_EQ(back.idProduct, 0x2222);
        EXPECT_EQ(back.bcdDevice, 0x3333);
        EXPECT_EQ(back.bcdDFU, 0x011A);
    }
}

TEST_F(DfuFileTest, StoreReportsFailures) {
    DfuFile f;
    Bytes image = with_suffix(pattern(50));
    ASSERT_EQ(dfu_load_buffer(&f, image.data(), uint32_t(image.size()), 1, nullptr, false), 0);

    // The parent folders do not exist, so opening fails before any write.
    f.name = path("missing/dir/out.bin");
    EXPECT_EQ(dfu_store_file(&f), DFU_ERR_OUTPUT_FILE);
    EXPECT_EQ(log_lines(), Lines{"Could not open file " + f.name + " for writing"});

    // On `/dev/full` writes fail, so the test expects a write error naming the 50 payload bytes.
    if (::access("/dev/full", W_OK) == 0) {  // every write fails with ENOSPC
        log_lines().clear();
        f.name = "/dev/full";
        EXPECT_EQ(dfu_store_file(&f), DFU_ERR_OUTPUT_FILE);
        ASSERT_FALSE(log_lines().empty());
        EXPECT_EQ(log_lines()[0].rfind("Could not write 50 bytes to file ", 0), 0u) << log_lines()[0];
    }

    // Sizes that do not fit the image are refused before anything is written.
    f.name = path("never.bin");
    // A 40-byte prefix plus a 40-byte suffix exceeds the 66-byte image, and the store must refuse
    // before creating the file.
    f.prefix_size = 40;
    f.suffix_size = 40;
    EXPECT_EQ(dfu_store_file(&f), DFU_ERR_FILE_UNUSABLE);
    EXPECT_FALSE(std::filesystem::exists(f.name));
}

// A missing file gives an open error. The size check is tried at exactly 16 MiB and one byte over.
TEST_F(DfuFileTest, LoadFileFailures) {
    DfuFile f;
    f.name = path("absent.bin");
    EXPECT_EQ(dfu_load_file(&f, 1), DFU_ERR_FILE_OPEN);
    EXPECT_EQ(log_lines(), Lines{"Could not open file " + f.name + " for reading"});

    // 16 MiB is accepted, one byte more is not (sparse files).
    for (off_t size : {off_t(0x1000000), off_t(0x1000001)}) {
        log_lines().clear();
        f.name = path("big.bin");
        int fd = ::open(f.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // `ftruncate` makes a sparse file, so the large sizes use almost no disk.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        int result = dfu_load_file(&f, 0);
        EXPECT_EQ(result, DFU_ERR_FILE_UNUSABLE);
        if (size > 0x1000000) {
            EXPECT_EQ(log_lines(), Lines{"File too large for memory allocation on this platform"});
            // An oversized file leaves `image` empty rather than partly loaded.
            EXPECT_TRUE(f.image.empty());
        } else {
            EXPECT_TRUE(log_lines().empty());  // no suffix in mode 0: quiet
            EXPECT_EQ(f.total_size, 0x1000000);
        }
    }
}

// Runs the loader with standard input fed from a pipe by another thread.
static int load_from_pipe(DfuFile* f, const Bytes& data, int mode) {
    // Swaps standard input for the pipe's read end, saving the old descriptor so it can be
    // restored. The name "-" makes the loader read standard input.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // Feeds the data in 7000-byte writes so the loader must handle short reads. Closing the write
    // end gives it end of file.
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fds[1], data.data() + done, std::min<size_t>(7000, data.size() - done));
            // Stops on a failed write so the thread ends and `join` returns.
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fds[1]);
    });
    f->name = "-";
    int result = dfu_load_file(f, mode);
    // Joining before returning keeps `data` and the pipe valid for the thread's whole run.
    writer.join();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return result;
}

TEST_F(DfuFileTest, StandardInputFromAPipe) {
    // 200016 bytes, many times one 7000-byte write.
    Bytes image = with_suffix(pattern(200000, 3));
    DfuFile f;
    EXPECT_EQ(load_from_pipe(&f, image, 1), 0);
    EXPECT_EQ(f.image, image);
    EXPECT_EQ(f.suffix_size, 16);

    // A broken suffix only warns: standard input always uses the optional mode.
    log_lines().clear();
    Bytes plain = pattern(65536 * 2, 4);
    std::fill(plain.begin() + 0x2128, plain.begin() + 0x212C, 0);
    // Attribute 1 at 0x2128 leaves the mode as passed. Mode 1 is passed, yet the warning pair is
    // expected.
    plain[0x212B] = 1;  // user code attribute 1: the mode stands
    EXPECT_EQ(load_from_pipe(&f, plain, 1), DFU_ERR_FILE_UNUSABLE);
    EXPECT_EQ(f.total_size, int32_t(plain.size()));
    EXPECT_EQ(log_lines(), kWarningPair("Invalid DFU suffix signature"));

    log_lines().clear();
    // One byte over 16 MiB through standard input is refused with the same message as for a file.
    EXPECT_EQ(load_from_pipe(&f, Bytes(0x1000000 + 1, 0), DFU_ERR_ARGUMENT), 65);
    EXPECT_EQ(log_lines(), Lines{"File too large for memory allocation on this platform"});
}

// With the last argument true and a valid signature, byte 63 becomes 0x78 XORed with the first 58
// bytes (family 'A') or 62 bytes (family '>'), read from byte 2. The suffix CRC is not checked.
TEST_F(DfuFileTest, RewriteModeRefreshesTheParameterChecksum) {
    struct Case {
        const char* what;
        uint8_t family;
        size_t covered;
    };
    const Case cases[] = {{"family A", 'A', 58}, {"family >", '>', 62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body = pattern(12288 - 16, c.family);
        body[2] = c.family;
        SuffixSpec spec;
        spec.good_crc = false;  // not checked in rewrite mode
        Bytes image = with_suffix(body, spec);
        uint8_t expected = 0x78;
        for (size_t i = 0; i < c.covered; ++i) expected ^= image[i];

        DfuFile f;
        // Set only so the test can confirm that rewrite mode creates no file.
        f.name = path("must-not-exist.bin");
        ASSERT_EQ(dfu_load_buffer(&f, image.data(), uint32_t(image.size()), 2, nullptr, true), 0);
        EXPECT_TRUE(log_lines().empty());
        EXPECT_EQ(f.image[63], expected);
        image[63] = expected;
        EXPECT_EQ(f.image, image);
        EXPECT_EQ(f.suffix_size, 16);
        EXPECT_EQ(f.idVendor, spec.vendor);
        EXPECT_EQ(f.idProduct, spec.product);
        EXPECT_EQ(f.bcdDevice, spec.device);
        EXPECT_EQ(f.bcdDFU, spec.dfu);
        EXPECT_FALSE(std::filesystem::exists(f.name));
    }

    // Without the signature the image goes through the ordinary check.
    Bytes plain(12288, 0xFF);
    DfuFile f;
    EXPECT_EQ(dfu_load_buffer(&f, plain.data(), uint32_t(plain.size()), 2, nullptr, true),
              DFU_ERR_FILE_UNUSABLE);
    EXPECT_EQ(log_lines(), kWarningPair("Invalid DFU suffix signature"));
    EXPECT_EQ(f.image[63], 0xFF);
    EXPECT_EQ(f.idVendor, 0xFFFF);
}
