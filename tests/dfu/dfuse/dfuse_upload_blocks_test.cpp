// The DfuSe upload's block loop against scripted answers: where it ends and
// what it reports at the last block number and for over-long answers.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "dfuse/dfuse_upload_blocks.h"
#include "support/captured_lines.h"
#include "system/unique_fd.h"

namespace {

bool logged(const std::string& text) { return captured_log().contains(text); }

std::vector<uint8_t> contents(int fd) {
    std::vector<uint8_t> out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    if (!out.empty() && ::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        out.clear();
    return out;
}

class DfuseUploadBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        captured_log().clear();
        dfu_set_global_log_sink(capture_log);
    }
    void TearDown() override { dfu_set_global_log_sink(nullptr); }
};

// A device answering every block in full: the block numbers run from 2 to
// 0xFFFF and never wrap to the command block 0. A length that needs more
// blocks than that is a failure, not a success with part of it; a short
// answer at the last block ends the upload as anywhere else.
TEST_F(DfuseUploadBlocks, LastBlockNumberEndsTheUpload) {
    constexpr int kBlocks = 0xFFFF - 1;  // numbers 2..0xFFFF
    struct Case {
        const char* what;
        int32_t xfer;
        uint32_t length;
        int last_answer;  // bytes of the answer to block 0xFFFF
        int result;
        int64_t received;
    };
    const Case cases[] = {
        {"length in at the last block", 2, 2 * kBlocks, 2, 0, 2 * kBlocks},
        {"length beyond the last block", 2, 2 * kBlocks + 1, 2, LIBUSB_ERROR_OVERFLOW, 2 * kBlocks},
        {"short answer at the last block", 2, 3 * kBlocks, 1, 0, 2 * kBlocks - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured_log().clear();
        zelm::sys::UniqueFd fd(::memfd_create("upload", MFD_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        std::vector<uint8_t> buf(static_cast<size_t>(c.xfer));
        int next = 2;
        bool consecutive = true;
        const DfuseUploadRequest device = [&](uint16_t block, uint8_t*, uint16_t size) {
            consecutive = consecutive && block == next++;
            return block == 0xFFFF ? std::min<int>(size, c.last_answer) : size;
        };
        int64_t received = 0;
        EXPECT_EQ(dfuse_upload_blocks(nullptr, device, buf.data(), c.xfer, c.length, fd.get(), &received),
                  c.result);
        EXPECT_TRUE(consecutive);
        EXPECT_EQ(next, 0x10000);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(contents(fd.get()).size(), static_cast<size_t>(c.received));
        EXPECT_EQ(logged("Block numbers used up"), c.result != 0);
    }
}

// An answer counting more bytes than were asked for is refused and none of
// it is stored, whether it stays within the buffer or not.
TEST_F(DfuseUploadBlocks, OverLongAnswerIsRefused) {
    for (int extra : {1, 100}) {
        SCOPED_TRACE(extra);
        zelm::sys::UniqueFd fd(::memfd_create("upload", MFD_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        std::vector<uint8_t> buf(16);
        int calls = 0;
        const DfuseUploadRequest device = [&](uint16_t, uint8_t* data, uint16_t size) {
            std::fill(data, data + size, static_cast<uint8_t>(++calls));
            return calls == 1 ? size : size + extra;
        };
        int64_t received = 0;
        // 16 bytes, then 4 asked for at the end of the length.
        EXPECT_EQ(dfuse_upload_blocks(nullptr, device, buf.data(), 16, 20, fd.get(), &received),
                  LIBUSB_ERROR_OVERFLOW);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(received, 16);
        EXPECT_EQ(contents(fd.get()), std::vector<uint8_t>(16, 1));
        EXPECT_TRUE(logged("Received too many bytes"));
    }
}

}  // namespace
