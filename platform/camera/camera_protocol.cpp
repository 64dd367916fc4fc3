/*
 * Implements the wire codec declared in camera_protocol.h for both the host and the simulated
 * device. A fixed table maps named-command text to ids, searched linearly in both directions. The
 * little-endian read helpers check bounds and return nullopt instead of reading past the span, so
 * the decoders can dereference them once they have checked the header length. Encoders cut
 * oversized payload or data to their limits, and decoders reject anything that does not fit the
 * layout.
 */
#include "camera/camera_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace camproto {

namespace {

// If a name or id appeared twice, both lookups would return the first match.
constexpr std::array<std::pair<std::string_view, NamedCommand>, 13> kNamedCommands{{
    {"get_ic_type", kNamedGetIcType},
    {"get_device_hash", kNamedGetDeviceHash},
    {"check_fm25w04_status", kNamedCheckFlashStatus},
    {"rescue_fm25w04", kNamedRescueFlash},
    {"get_features", kNamedGetFeatures},
    {"dfu_get_code_version_for_vantel", kNamedCodeVersion},
    {"ClearCustomSector", kNamedClearCustomSector},
    {"clear_app_ctrl_tables", kNamedClearAppCtrlTable},
    {"dump_dfu_normal", kNamedDumpNormal},
    {"dump_dfu_all", kNamedDumpAll},
    {"read_64_bytes", kNamedRead64Bytes},
    {"read_flash_data", kNamedReadFlashData},
    {"GetDeviceCodeOffset", kNamedGetCodeOffset},
}};

}  // namespace

std::optional<NamedCommand> named_command_id(std::string_view name) {
    for (const auto& [n, id] : kNamedCommands) {
        if (n == name) return id;
    }
    return std::nullopt;
}

// Takes a raw byte so that any arg0 from a wire command can be looked up; unknown ids give an
// empty view.
std::string_view named_command_name(uint8_t id) {
    for (const auto& [n, i] : kNamedCommands) {
        if (i == id) return n;
    }
    return {};
}

std::optional<uint16_t> read_u16(std::span<const uint8_t> bytes, size_t offset) {
    // offset is compared first so that size - offset cannot underflow; for example, size 3 and
    // offset 2 leaves 1 byte and gives nullopt.
    if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::optional<uint32_t> read_u32(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    // Each byte is widened to u32 before shifting, so a top byte of 0x80 or more is not shifted
    // into the sign of an int.
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> encode_command(const Command& command) {
    std::vector<uint8_t> out;
    // A payload over kMaxPayload is silently cut, so the device receives at most 256 payload
    // bytes.
    const size_t payload = std::min(command.payload.size(), kMaxPayload);
    out.reserve(kCommandHeaderSize + payload);
    out.push_back(command.opcode);
    out.push_back(command.sequence);
    // Reserved bytes 2 and 3 are always zero; decode_command rejects a block where they are not.
    out.push_back(0);
    out.push_back(0);
    put_u32(out, command.arg0);
    put_u32(out, command.arg1);
    put_u32(out, command.arg2);
    out.insert(out.end(), command.payload.begin(),
               command.payload.begin() + static_cast<std::ptrdiff_t>(payload));
    return out;
}

std::optional<Command> decode_command(std::span<const uint8_t> bytes) {
    // The accepted size is 16 to 272 bytes; for example, 273 bytes means a 257-byte payload and
    // gives nullopt.
    if (bytes.size() < kCommandHeaderSize || bytes.size() - kCommandHeaderSize > kMaxPayload)
        return std::nullopt;
    if (bytes[2] != 0 || bytes[3] != 0) return std::nullopt;
    Command command;
    command.opcode = bytes[0];
    command.sequence = bytes[1];
    // The size check above guarantees at least 16 bytes, so the three reads at offsets 4, 8 and 12
    // always succeed.
    command.arg0 = *read_u32(bytes, 4);
    command.arg1 = *read_u32(bytes, 8);
    command.arg2 = *read_u32(bytes, 12);
    command.payload.assign(bytes.begin() + kCommandHeaderSize, bytes.end());
    return command;
}

std::vector<uint8_t> encode_answer(uint32_t status, uint8_t opcode, uint8_t sequence,
                                   std::span<const uint8_t> data) {
    // A failure answer carries no data, so its length field is 0 whatever the caller passed.
    if (status != kStatusOk) data = {};
    // Keeping data to kMaxData keeps the whole answer within kMaxControlLength and its length
    // within a u16.
    data = data.first(std::min(data.size(), kMaxData));
    std::vector<uint8_t> out;
    out.reserve(kAnswerHeaderSize + data.size());
    put_u32(out, status);
    out.push_back(opcode);
    out.push_back(sequence);
    put_u16(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<AnswerHeader> decode_answer_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < kAnswerHeaderSize) return std::nullopt;
    AnswerHeader header;
    header.status = *read_u32(bytes, 0);
    header.opcode = bytes[4];
    header.sequence = bytes[5];
    // This is the length the header claims; it is not checked here against the bytes actually
    // present.
    header.length = *read_u16(bytes, 6);
    return header;
}

std::optional<uint32_t> decode_answer(std::span<const uint8_t> bytes, uint8_t opcode, uint8_t sequence,
                                      std::span<uint8_t> out) {
    const auto header = decode_answer_header(bytes);
    if (!header || header->opcode != opcode || header->sequence != sequence) return std::nullopt;
    // A failure status is returned before any length check, so failure answers with no data still
    // report their code.
    if (header->status != kStatusOk) return header->status;
    // The claimed length must equal out.size() and that many bytes must really follow the header;
    // for example, out of 4 with only 2 data bytes present gives nullopt.
    if (header->length != out.size() || bytes.size() - kAnswerHeaderSize < out.size()) return std::nullopt;
    std::copy_n(bytes.begin() + kAnswerHeaderSize, out.size(), out.begin());
    return kStatusOk;
}

}  // namespace camproto
