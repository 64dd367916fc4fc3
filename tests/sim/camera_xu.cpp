/*
 * Answers the camera's extension-unit SET_CUR and GET_CUR requests from CameraState. A SET_CUR on
 * the command selector decodes a command, runs it against the flash, registers and xu fields, and
 * stores the encoded answer in xu.answer. A later GET_CUR on the answer selector returns that
 * answer, so the host must send the command first and then read its answer. Other selectors read
 * chip_id or gpio, or overwrite gpio. Statuses in fail_opcodes and fail_named take the place of a
 * command's result before the command runs. xu_command builds a predicate that lets bus faults
 * target one command.
 */
#include "sim/camera_xu.h"

#include <algorithm>
#include <span>

#include "sim/camera_state.h"
#include "sim/request_table.h"

namespace sim {

namespace {

using camproto::Command;

// Unit of sector erases, both for the sector-index opcode and for the custom sectors.
constexpr uint32_t kSector = Flash::kSectorSize;

// The control selector is the high byte of wValue.
uint8_t selector_of(const ControlRequest& r) { return static_cast<uint8_t>(r.setup.wValue >> 8); }
// Requests must name camproto::kUnitId in the high byte of wIndex and have a zero low byte of
// wValue; anything else stalls in both handlers.
bool for_our_unit(const ControlRequest& r) {
    return (r.setup.wIndex >> 8) == camproto::kUnitId && (r.setup.wValue & 0xFF) == 0;
}

// Wraps camproto::put_u32 so a single 32-bit value can be passed straight to ok().
std::vector<uint8_t> le32(uint32_t value) {
    std::vector<uint8_t> out;
    camproto::put_u32(out, value);
    return out;
}

// A command's outcome before encoding: a status and the answer's data bytes, empty for failures
// and plain acknowledgements.
struct Result {
    uint32_t status = camproto::kStatusOk;
    std::vector<uint8_t> data;
};
Result ok(std::vector<uint8_t> data = {}) { return {camproto::kStatusOk, std::move(data)}; }
Result fail(uint32_t status) { return {status, {}}; }

// A zero length or one above kMaxData is rejected before any read. A range that Flash::read
// refuses (nullopt) also answers kStatusBadArgument rather than kStatusFailed.
Result from_flash(const Flash& flash, uint32_t address, uint32_t length) {
    if (length == 0 || length > camproto::kMaxData) return fail(camproto::kStatusBadArgument);
    auto bytes = flash.read(address, length);
    return bytes ? ok(std::move(*bytes)) : fail(camproto::kStatusBadArgument);
}

// An os_info set by the test is returned as it is. Otherwise the block is kOsInfoSize zero bytes
// with bcdDevice stored low byte first at bytes 4 and 5, e.g. 0x0105 gives byte 4 = 0x05 and byte
// 5 = 0x01.
std::vector<uint8_t> os_info(const CameraState& s) {
    if (s.xu.os_info) return *s.xu.os_info;
    std::vector<uint8_t> block(camproto::kOsInfoSize, 0);
    const uint16_t bcd = s.personality().bcdDevice;
    block[4] = static_cast<uint8_t>(bcd);
    block[5] = static_cast<uint8_t>(bcd >> 8);
    return block;
}

// Kind must be 0, 1 or 2. Without explicit custom_sectors, kind k lies 3 - k sectors below
// parameter_offset: kind 0 is three sectors below and kind 2 is the sector right below. The check
// below prevents unsigned wrap when parameter_offset is under three sectors. Only a successful
// erase is recorded in cleared_custom_sectors.
Result clear_custom_sector(CameraState& s, uint32_t kind) {
    if (kind > 2) return fail(camproto::kStatusBadArgument);
    uint32_t offset = 0;
    if (s.xu.custom_sectors) {
        offset = (*s.xu.custom_sectors)[kind];
    } else {
        if (s.flash.parameter_offset < 3 * kSector) return fail(camproto::kStatusFailed);
        offset = s.flash.parameter_offset - (3 - kind) * kSector;
    }
    if (!s.flash.erase(offset, kSector)) return fail(camproto::kStatusFailed);
    s.xu.cleared_custom_sectors.push_back(kind);
    return ok();
}

// The named command id is the low byte of arg0. A name unknown to camproto or listed in
// unsupported_named answers kStatusUnsupported before any fail_named status is considered.
Result run_named(CameraState& s, const Command& c) {
    auto& xu = s.xu;
    const auto id = static_cast<uint8_t>(c.arg0);
    if (camproto::named_command_name(id).empty() || xu.unsupported_named.count(id) != 0) {
        return fail(camproto::kStatusUnsupported);
    }
    if (auto it = xu.fail_named.find(id); it != xu.fail_named.end()) return fail(it->second);
    switch (id) {
        case camproto::kNamedGetIcType:
            return ok({xu.ic_type});
        case camproto::kNamedGetDeviceHash:
            return ok({xu.device_hash.begin(), xu.device_hash.end()});
        case camproto::kNamedCheckFlashStatus:
            return ok({static_cast<uint8_t>(xu.flash_damaged ? 1 : 0)});
        case camproto::kNamedRescueFlash:
            xu.flash_damaged = false;
            ++xu.rescues;
            return ok();
        case camproto::kNamedGetFeatures:
            return ok({xu.features.begin(), xu.features.end()});
        case camproto::kNamedCodeVersion: {
            std::vector<uint8_t> out;
            camproto::put_u16(out, xu.code_version);
            return ok(std::move(out));
        }
        case camproto::kNamedClearCustomSector:
            return clear_custom_sector(s, c.arg1);
        // The payload bytes form the table name; it must be in app_tables, and clearing only
        // appends it to cleared_tables.
        case camproto::kNamedClearAppCtrlTable: {
            const std::string name(c.payload.begin(), c.payload.end());
            if (xu.app_tables.count(name) == 0) return fail(camproto::kStatusNoSuchTable);
            xu.cleared_tables.push_back(name);
            return ok();
        }
        case camproto::kNamedDumpNormal:
            xu.dump = CameraXuState::Dump::Normal;
            return ok();
        case camproto::kNamedDumpAll:
            xu.dump = CameraXuState::Dump::All;
            return ok();
        case camproto::kNamedRead64Bytes:
            return from_flash(s.flash, c.arg1, 64);
        case camproto::kNamedReadFlashData:
            return from_flash(s.flash, c.arg1, c.arg2);
        case camproto::kNamedGetCodeOffset:
            return ok(le32(xu.code_offset));
    }
    // Reached by a named id that has a name in camproto but no case here.
    return fail(camproto::kStatusUnsupported);
}

// Injected failures are checked first, so they take effect even for arguments that would otherwise
// be rejected.
Result run(CameraState& s, const Command& c) {
    auto& xu = s.xu;
    if (auto it = xu.fail_opcodes.find(c.opcode); it != xu.fail_opcodes.end()) return fail(it->second);
    switch (c.opcode) {
        // Unset registers read as 0, and a read returns one byte.
        case camproto::kOpRegRead: {
            if (c.arg0 > 0xFFFF) return fail(camproto::kStatusBadArgument);
            auto it = s.flash.registers.find(static_cast<uint16_t>(c.arg0));
            return ok({it == s.flash.registers.end() ? uint8_t{0} : it->second});
        }
        case camproto::kOpRegWrite:
            if (c.arg0 > 0xFFFF || c.arg1 > 0xFF) return fail(camproto::kStatusBadArgument);
            s.flash.registers[static_cast<uint16_t>(c.arg0)] = static_cast<uint8_t>(c.arg1);
            return ok();
        // Each byte comes from xu.memory at arg0 + i; unset addresses stay 0.
        case camproto::kOpMemRead: {
            if (c.arg1 == 0 || c.arg1 > camproto::kMaxData) return fail(camproto::kStatusBadArgument);
            std::vector<uint8_t> out(c.arg1, 0);
            for (uint32_t i = 0; i < c.arg1; ++i) {
                if (auto it = xu.memory.find(c.arg0 + i); it != xu.memory.end()) out[i] = it->second;
            }
            return ok(std::move(out));
        }
        case camproto::kOpSensorRead: {
            auto it = xu.sensor_registers.find(static_cast<uint16_t>(c.arg0));
            std::vector<uint8_t> out;
            camproto::put_u16(out, it == xu.sensor_registers.end() ? uint16_t{0} : it->second);
            return ok(std::move(out));
        }
        case camproto::kOpSubVersion:
            return ok({xu.sub_version.begin(), xu.sub_version.end()});
        case camproto::kOpOsInfo:
            return ok(os_info(s));
        case camproto::kOpFlashType:
            return ok(le32(xu.flash_type));
        case camproto::kOpFlashName: {
            if (c.arg0 != xu.flash_type) return fail(camproto::kStatusBadArgument);
            std::vector<uint8_t> out(camproto::kFlashNameSize, 0);
            std::copy_n(xu.flash_name.begin(), std::min(xu.flash_name.size(), out.size()), out.begin());
            return ok(std::move(out));
        }
        case camproto::kOpFlashSize:
            if (c.arg0 != xu.flash_type) return fail(camproto::kStatusBadArgument);
            return ok(le32(s.flash.size()));
        // Answers 0 when gpio byte 0 has bit 1 set (the default 0x02) and 1 when it is clear.
        case camproto::kOpWriteProtected:
            return ok({static_cast<uint8_t>((xu.gpio[0] & 0x02) != 0 ? 0 : 1)});
        case camproto::kOpFlashRead:
            return from_flash(s.flash, c.arg0, c.arg1);
        // arg0 is a sector index, not an address: with kSector bytes per sector, index n erases
        // bytes n * kSector up to the next sector.
        case camproto::kOpSectorErase:
            if (c.arg0 >= s.flash.size() / kSector) return fail(camproto::kStatusBadArgument);
            return s.flash.erase(c.arg0 * kSector, kSector) ? ok() : fail(camproto::kStatusFailed);
        case camproto::kOpProductString:
            if (c.payload.empty() || c.payload.size() > camproto::kMaxProductString) {
                return fail(camproto::kStatusBadArgument);
            }
            s.config.product = std::string(c.payload.begin(), c.payload.end());
            return ok();
        case camproto::kOpNamed:
            return run_named(s, c);
        default:
            return fail(camproto::kStatusUnsupported);
    }
}

// A command that does not decode stalls and leaves the previous answer in place.
Reply set_cur(CameraState& s, const ControlRequest& r) {
    if (!for_our_unit(r)) return Reply::stall();
    switch (selector_of(r)) {
        case camproto::kSelCommand: {
            const auto command = camproto::decode_command(r.out);
            if (!command) return Reply::stall();
            // Reset is handled here rather than in run() because only a Reply can ask for
            // re-enumeration. If kOpReset is in fail_opcodes, the command goes to run(), which
            // answers the injected status and the camera stays.
            if (command->opcode == camproto::kOpReset && s.xu.fail_opcodes.count(camproto::kOpReset) == 0) {
                ++s.xu.resets;
                s.xu.answer =
                    camproto::encode_answer(camproto::kStatusOk, command->opcode, command->sequence);
                Reply reply = Reply::ack();
                reply.then = Then::Reenumerate;
                return reply;
            }
            const Result result = run(s, *command);
            s.xu.answer =
                camproto::encode_answer(result.status, command->opcode, command->sequence, result.data);
            return Reply::ack();
        }
        case camproto::kSelGpioSet:
            // One to kGpioSize bytes overwrite the leading gpio bytes; the remaining bytes keep
            // their values.
            if (r.out.empty() || r.out.size() > camproto::kGpioSize) return Reply::stall();
            std::copy(r.out.begin(), r.out.end(), s.xu.gpio.begin());
            return Reply::ack();
        default:
            return Reply::stall();
    }
}

// The answer selector returns the last stored answer; until a command has run, that answer carries
// kStatusNoCommand.
Reply get_cur(CameraState& s, const ControlRequest& r) {
    if (!for_our_unit(r)) return Reply::stall();
    switch (selector_of(r)) {
        case camproto::kSelAnswer:
            return Reply::in(s.xu.answer);
        case camproto::kSelChipId:
            return Reply::in({s.xu.chip_id.begin(), s.xu.chip_id.end()});
        case camproto::kSelGpioGet:
            return Reply::in({s.xu.gpio.begin(), s.xu.gpio.end()});
        default:
            return Reply::stall();
    }
}

}  // namespace

void install_camera_xu_requests(CameraTables& t) {
    t.requests.add(camproto::kRequestTypeSet, camproto::kRequestSetCur, Role::CameraControl, set_cur);
    t.requests.add(camproto::kRequestTypeGet, camproto::kRequestGetCur, Role::CameraControl, get_cur);
}

// Unlike the handlers, the predicate does not check the unit id. When named is given, it matches
// only if opcode is kOpNamed and the whole of arg0 equals named, so a named value with any other
// opcode matches nothing.
RequestPredicate xu_command(uint8_t opcode, std::optional<uint8_t> named) {
    return [opcode, named](const ControlRequest& r) {
        if (r.setup.bmRequestType != camproto::kRequestTypeSet ||
            r.setup.bRequest != camproto::kRequestSetCur ||
            static_cast<uint8_t>(r.setup.wValue >> 8) != camproto::kSelCommand) {
            return false;
        }
        const auto command = camproto::decode_command(r.out);
        if (!command || command->opcode != opcode) return false;
        return !named || (opcode == camproto::kOpNamed && command->arg0 == *named);
    };
}

}  // namespace sim
