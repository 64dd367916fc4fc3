// The wire format of the camera protocol, shared by the library and the
// simulated camera: a change here breaks both sides at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "camera/camera_protocol.h"

namespace {

using camproto::Command;

// The expected bytes show the layout: opcode at byte 0, sequence at 1, zero bytes at 2 and 3, then
// arg0, arg1 and arg2 as 32-bit little-endian words at 4, 8 and 12, and the payload from byte 16.
// For example, arg2 0x1002D is written 2D 00 01 00.
TEST(CameraProtocol, CommandBlockLayoutAndRoundTrip) {
    Command command;
    command.opcode = camproto::kOpFlashRead;
    command.sequence = 0x7F;
    command.arg0 = 0x00012000;
    command.arg1 = 0x1000;
    command.arg2 = 0x1002D;
    command.payload = {'a', 'f'};
    const auto bytes = camproto::encode_command(command);
    const std::vector<uint8_t> expected = {0x0B, 0x7F, 0,    0,    0x00, 0x20, 0x01, 0x00, 0x00,
                                           0x10, 0x00, 0x00, 0x2D, 0x00, 0x01, 0x00, 'a',  'f'};
    EXPECT_EQ(bytes, expected);

    const auto decoded = camproto::decode_command(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->opcode, command.opcode);
    EXPECT_EQ(decoded->sequence, command.sequence);
    EXPECT_EQ(decoded->arg0, command.arg0);
    EXPECT_EQ(decoded->arg1, command.arg1);
    EXPECT_EQ(decoded->arg2, command.arg2);
    EXPECT_EQ(decoded->payload, command.payload);
}

// A zero-filled header with only an opcode set is the smallest block that decodes. Each variant
// below breaks one rule: no bytes at all, one byte short, a nonzero byte 3, or a payload one byte
// over kMaxPayload.
TEST(CameraProtocol, MalformedCommandBlocksAreRefused) {
    std::vector<uint8_t> good(camproto::kCommandHeaderSize, 0);
    good[0] = camproto::kOpRegRead;
    ASSERT_TRUE(camproto::decode_command(good));

    std::vector<uint8_t> short_block(good.begin(), good.end() - 1);
    std::vector<uint8_t> reserved = good;
    reserved[3] = 1;
    std::vector<uint8_t> oversize = good;
    oversize.resize(camproto::kCommandHeaderSize + camproto::kMaxPayload + 1, 'x');
    for (const auto& bytes : {std::vector<uint8_t>{}, short_block, reserved, oversize}) {
        EXPECT_FALSE(camproto::decode_command(bytes)) << bytes.size() << " bytes";
    }

    // The encoder never produces a payload the camera would refuse.
    Command big;
    // The encoder is given a payload 10 bytes over the limit, and its output must still decode.
    // Since the decoder refuses oversize payloads, the encoder has to keep what it writes within
    // kMaxPayload.
    big.payload.assign(camproto::kMaxPayload + 10, 'y');
    EXPECT_TRUE(camproto::decode_command(camproto::encode_command(big)));
}

TEST(CameraProtocol, AnswersAreCheckedAgainstTheirCommand) {
    const std::array<uint8_t, 3> data = {1, 2, 3};
    const auto ok = camproto::encode_answer(0, camproto::kOpSubVersion, 9, data);
    // Copies the good answer and rewrites its 16-bit little-endian length at bytes 6 and 7.
    // with_length(4) claims four data bytes while only three follow.
    auto with_length = [&](uint16_t length) {
        auto bytes = ok;
        bytes[6] = static_cast<uint8_t>(length);
        bytes[7] = static_cast<uint8_t>(length >> 8);
        return bytes;
    };
    const auto truncated = std::vector<uint8_t>(ok.begin(), ok.end() - 1);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint8_t opcode, sequence;
        size_t expect_size;
        std::optional<uint32_t> result;
    };
    // decode_answer gives the status only when opcode, sequence, declared length, byte count and
    // expected size all agree, and nullopt otherwise. A nonzero status such as 0x7575 is returned,
    // but its data is not copied out.
    const std::vector<Case> cases = {
        {"matching", ok, camproto::kOpSubVersion, 9, 3, 0u},
        {"camera status", camproto::encode_answer(0x7575, camproto::kOpNamed, 4, data), camproto::kOpNamed, 4,
         3, 0x7575u},
        {"other opcode", ok, camproto::kOpOsInfo, 9, 3, std::nullopt},
        {"other sequence", ok, camproto::kOpSubVersion, 10, 3, std::nullopt},
        {"shorter data than expected", ok, camproto::kOpSubVersion, 9, 4, std::nullopt},
        {"longer data than expected", ok, camproto::kOpSubVersion, 9, 2, std::nullopt},
        {"length beyond the bytes", with_length(4), camproto::kOpSubVersion, 9, 4, std::nullopt},
        {"bytes missing", truncated, camproto::kOpSubVersion, 9, 3, std::nullopt},
        {"header cut", std::vector<uint8_t>(ok.begin(), ok.begin() + 7), camproto::kOpSubVersion, 9, 0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Filling the buffer with 0xEE shows whether a refused or failed answer wrote anything
        // into it.
        std::vector<uint8_t> out(c.expect_size, 0xEE);
        const auto result = camproto::decode_answer(c.bytes, c.opcode, c.sequence, out);
        EXPECT_EQ(result, c.result) << c.what;
        // Comparing the optional with 0u is true only when a status came back and it is zero.
        if (result == 0u) {
            EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.end())) << c.what;
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>(c.expect_size, 0xEE)) << c.what << ": output touched";
        }
    }
}

TEST(CameraProtocol, FailureAnswersCarryNoData) {
    const std::array<uint8_t, 4> data = {1, 2, 3, 4};
    // A failure status drops the data: the encoded answer is the header alone, with length 0, even
    // though four bytes were passed.
    const auto bytes = camproto::encode_answer(camproto::kStatusUnsupported, camproto::kOpNamed, 1, data);
    const auto header = camproto::decode_answer_header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->status, camproto::kStatusUnsupported);
    EXPECT_EQ(header->length, 0);
    EXPECT_EQ(bytes.size(), camproto::kAnswerHeaderSize);
}

// Each known name maps to an id, and that id maps back to the same spelling.
TEST(CameraProtocol, NamedCommandsByExactName) {
    for (const char* name :
         {"get_ic_type", "get_device_hash", "check_fm25w04_status", "rescue_fm25w04", "get_features",
          "dfu_get_code_version_for_vantel", "ClearCustomSector", "clear_app_ctrl_tables", "dump_dfu_normal",
          "dump_dfu_all", "read_64_bytes", "read_flash_data", "GetDeviceCodeOffset"}) {
        const auto id = camproto::named_command_id(name);
        ASSERT_TRUE(id) << name;
        EXPECT_EQ(camproto::named_command_name(*id), name);
    }
    // Matching is exact, so a change of case, a trailing space and a name one letter short are all
    // refused.
    for (const char* name : {"", "Get_IC_Type", "get_ic_type ", "clear_app_ctrl_table"}) {
        EXPECT_FALSE(camproto::named_command_id(name)) << name;
    }
    // Id 0 has no name.
    EXPECT_TRUE(camproto::named_command_name(0).empty());
}

TEST(CameraProtocol, BoundedReadsStopAtTheEnd) {
    const std::array<uint8_t, 5> bytes = {1, 2, 3, 4, 5};
    // Reads are little-endian: at offset 1 the bytes 02 03 04 05 give 0x05040302. Offset 2 would
    // need a sixth byte.
    EXPECT_EQ(camproto::read_u32(bytes, 1), 0x05040302u);
    EXPECT_FALSE(camproto::read_u32(bytes, 2));
    EXPECT_EQ(camproto::read_u16(bytes, 3), 0x0504);
    EXPECT_FALSE(camproto::read_u16(bytes, 4));
    // SIZE_MAX plus the two bytes to read would overflow, and the read must still be refused.
    EXPECT_FALSE(camproto::read_u16(bytes, SIZE_MAX));
}

}  // namespace
