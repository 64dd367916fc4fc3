// The scan's readers of a found camera (chip id, chip type, sub-version,
// vendor quirk; flash type, name and size; device hash and flash health)
// and the query commands, on a dialog with no window. The camera library is
// the in-program module of camera_module_link.cpp; its camera answers from
// the fuzz input (camera_script_link.cpp).
//
// Input: a byte of options (bit 0 ShowSub2, bit 1 DebugLog 1, bit 2
// FIXFM25W04 1, bit 3 ReversedWP, bit 4 ShowHash, bit 5 ShowSub, bits 6-7
// the query: application version, device version, file version, check of
// device and file), a byte with the chip-id mask (bit 0 also picks the
// ids of the quirk's vendor), the lengths of the first two parts of the
// rest (a byte each), then the camera's answers in three parts: to the
// camera facts, to the flash facts, and to the report and the query.
//
// Checks: each fact the dialog keeps is the one a plain reading of what the
// camera library's calls wrote gives (the chip id from selector 9 when it
// answers 11 bytes or more, else from four registers, masked; the chip type
// 0 when unread; the protection by CheckWriteProtected or the marker
// registers, unknown for a chip with symbols (no device to look the marker
// up on); the sub-version only when read; the flash name only after
// the type, " " when the name fails, the size only when read; the hash only
// when read; the flash counted damaged only by "check_fm25w04_status" and
// rescued only then and when asked); the quirk's two register writes come
// exactly for its ids; a query echoes exactly its one line, or nothing
// after a failure, and ends with a result of its documented set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera_module.h"
#include "camera_script.h"
#include "dialog/kestrun_dlg.h"
#include "fuzz_folder.h"
#include "scan/scan_steps.h"
#include "system/system.h"

using namespace tarnwick;
using cammod::NamedCall;

namespace {

std::string g_console;

std::vector<NamedCall> take_calls() {
    std::vector<NamedCall> calls = std::move(cammod::record().calls);
    cammod::record().calls.clear();
    return calls;
}

std::vector<const NamedCall*> named(const std::vector<NamedCall>& calls, const std::string& name) {
    std::vector<const NamedCall*> out;
    for (const auto& c : calls)
        if (c.name == name) out.push_back(&c);
    return out;
}

void check_camera_facts(const CKestrunDlg& dlg, const ScanRun& run, const std::vector<NamedCall>& calls,
                        std::array<uint8_t, 4> before, bool quirk_ids, bool show_sub2) {
    if (!run.camera || calls.empty() || calls[0].name != "GetFnXUCtrl" || calls[0].address != 9) std::abort();
    std::array<uint8_t, 4> b = before;
    const NamedCall& xu = calls[0];
    const bool by_xu = xu.result == kCamOk && xu.length >= 11;
    if (by_xu) {
        b = {0x63, xu.out[3], xu.out[4], xu.out[10]};
    } else {
        const uint16_t registers[4] = {0x20A0, 0x20A1, 0x20A4, 0x20A5};
        for (size_t i = 0; i < 4; ++i) {
            const NamedCall& r = calls.at(1 + i);
            if (r.name != "GetASICRegister" || r.address != registers[i]) std::abort();
            b[i] = r.out[0];
        }
    }
    if (run.chip_id_by_xu != by_xu || dlg.m_ChipId.bytes != MaskChipId(dlg.m_ChipId.mask, b)) std::abort();

    const auto types = named(calls, "get_ic_type");
    if (types.empty()) std::abort();
    const NamedCall& type = *types[0];
    if (run.chip_type != (type.result == kCamOk ? type.out[0] : 0)) std::abort();

    // Protection: without a device the symbol lookup fails, so a chip with
    // symbols stays unknown; an older one is protected by CheckWriteProtected,
    // or carries the marker in registers 0x700-0x703 (either order).
    bool known = false, write_protected = false;
    if (run.chip_type < 0x76) {
        const auto checks = named(calls, "CheckWriteProtected");
        if (checks.size() != 1) std::abort();
        if (checks[0]->result != 0) {
            known = write_protected = true;
        } else {
            std::array<uint8_t, 4> marker{};
            for (const NamedCall* r : named(calls, "GetASICRegister"))
                if (r->address >= 0x700 && r->address <= 0x703 && r->result == kCamOk)
                    marker[r->address - 0x700] = r->out[0];
            const std::string m(marker.begin(), marker.end());
            known = m == "FWPO" || m == "OPWF";
        }
    }
    if (dlg.m_ProtectionKnown != known || dlg.m_WriteProtected != write_protected) std::abort();

    const auto subs = named(calls, "GetSubVersion");
    if (subs.size() != 1) std::abort();
    const NamedCall& sub = *subs[0];
    if (dlg.m_DeviceSubKnown != (sub.result == kCamOk) ||
        dlg.m_Device.sub != (sub.result == kCamOk ? SubVersionFromBytes(sub.out.data(), show_sub2) : 0))
        std::abort();

    // The quirk's writes come last, and only for its ids.
    const auto writes = named(calls, "SetASICRegister");
    size_t quirk_writes = 0;
    for (const NamedCall* w : writes)
        quirk_writes += (w->address == 0x2041 || w->address == 0x2043) && w->length == 1;
    if (run.quirk != quirk_ids ||
        (quirk_ids && (quirk_writes != 2 || calls.back().name != "SetASICRegister")))
        std::abort();
}

void check_flash_facts(const CKestrunDlg& dlg, const std::vector<NamedCall>& calls) {
    if (calls.empty() || calls[0].name != "Get_FlashType") std::abort();
    if (calls[0].result != kCamOk) {
        if (calls.size() != 1 || dlg.m_FlashTypeName != "unread" || dlg.m_FlashSizeBytes != 7) std::abort();
        return;
    }
    uint32_t type = 0;
    std::memcpy(&type, calls[0].out.data(), sizeof type);
    if (calls.size() != 3 || calls[1].name != "Get_FlashTypeName" || calls[1].address != type ||
        calls[2].name != "Get_FlashSize" || calls[2].address != type)
        std::abort();
    const NamedCall& name = calls[1];
    const std::string want =
        name.result == kCamOk
            ? std::string(reinterpret_cast<const char*>(name.out.data()),
                          strnlen(reinterpret_cast<const char*>(name.out.data()), name.out.size()))
            : std::string(" ");
    if (dlg.m_FlashTypeName != want) std::abort();
    uint32_t size = 7;
    if (calls[2].result == kCamOk) std::memcpy(&size, calls[2].out.data(), sizeof size);
    if (dlg.m_FlashSizeBytes != size) std::abort();
}

void check_report(const CKestrunDlg& dlg, const ScanRun& run, const std::vector<NamedCall>& calls,
                  bool protected_before) {
    const Settings& s = dlg.m_Settings;
    if (dlg.m_WriteProtected != (protected_before != s.ReversedWP)) std::abort();
    if (dlg.m_Device.vid != dlg.m_Handle.vendor_id || dlg.m_Device.pid != dlg.m_Handle.product_id ||
        dlg.m_Device.bcd != dlg.m_Handle.device_release)
        std::abort();
    size_t at = 0;
    if (s.DebugLog == 1 && calls.at(at++).name != "dfu_get_code_version_for_vantel") std::abort();
    const NamedCall& hash = calls.at(at++);
    if (hash.name != "get_device_hash") std::abort();
    std::array<uint8_t, 32> want_hash;
    want_hash.fill(0x5A);
    if (hash.result == kCamOk) std::copy_n(hash.out.begin(), want_hash.size(), want_hash.begin());
    if (dlg.m_DeviceHash != want_hash) std::abort();
    bool damaged = false;
    if (!run.chip_id_by_xu) {
        const NamedCall& health = calls.at(at++);
        if (health.name != "check_fm25w04_status") std::abort();
        damaged = health.result == kCamOk && health.out[0] != 0;
    }
    if (dlg.m_FlashDamaged != damaged) std::abort();
    if (damaged && s.FIXFM25W04 == 1 && calls.at(at++).name != "rescue_fm25w04") std::abort();
    if (at != calls.size()) std::abort();
}

void check_query(CKestrunDlg& dlg, int query) {
    static const OptionFlag kQueries[] = {option::QueryAppVersion, option::QueryDevVersion,
                                          option::QueryBinVersion, option::QueryCheckDevAndBin};
    dlg.m_Settings.Set(kQueries[query], true);
    dlg.m_Settings.FirmwarePath = fuzzfolder::Folder("scan_facts") / "missing.sfw";
    dlg.m_LastResult.store(0);
    g_console.clear();
    if (dlg.PerformCommand() != 1) std::abort();
    const int32_t result = dlg.m_LastResult.load();
    switch (query) {
        case 0:
            if (result != 0 || g_console != "1.x.x.181\n") std::abort();
            break;
        case 1:
            if (g_console != Hex4(dlg.m_Device.bcd) + "\n") std::abort();
            break;
        case 2:
            if (g_console != (result == 0 ? Hex4(dlg.m_File.bcd) + "\n" : std::string())) std::abort();
            break;
        default:
            if (result < 0 || result > 4 || !g_console.empty()) std::abort();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzfolder::Folder("scan_facts");
    zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
    zelm::sys::set_console_sink([](std::string_view text) { g_console += text; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t options = data[0], mask = data[1];
    const size_t first = std::min<size_t>(data[2], size - 4);
    const size_t second = std::min<size_t>(data[3], size - 4 - first);
    FuzzedDataProvider in(data + 4, first);
    FuzzedDataProvider flash(data + 4 + first, second);
    FuzzedDataProvider rest(data + 4 + first + second, size - 4 - first - second);
    camfuzz::Script& script = camfuzz::script();
    script = camfuzz::Script{};
    script.input = &in;
    cammod::record() = cammod::Record{};

    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = fuzzfolder::Folder("scan_facts");
    CKestrunDlg dlg(shared, std::move(env));
    Settings& s = dlg.m_Settings;
    s.Set(option::ShowSub2, options & 1);
    s.DebugLog = options & 2 ? 1 : 0;
    s.FIXFM25W04 = options & 4 ? 1 : 0;
    s.ReversedWP = options & 8;
    s.Set(option::ShowHash, options & 16);
    s.Set(option::ShowSub, options & 32);
    const bool quirk_ids = mask & 1;
    dlg.m_Handle.vendor_id = quirk_ids ? 0x0408 : 0x1234;
    dlg.m_Handle.product_id = quirk_ids ? 0x4030 : 0x5678;
    dlg.m_Handle.device_release = static_cast<uint16_t>(mask * 257);
    char product[256] = "Camera";
    dlg.m_Handle.strings[1] = product;
    dlg.m_ChipId = {mask, {0x11, 0x22, 0x33, 0x44}};
    dlg.m_FlashTypeName = "unread";
    dlg.m_FlashSizeBytes = 7;
    dlg.m_DeviceHash.fill(0x5A);

    ScanRun run;
    ReadCameraFacts(dlg, run);
    check_camera_facts(dlg, run, take_calls(), {0x11, 0x22, 0x33, 0x44}, quirk_ids, options & 1);
    script.input = &flash;
    ReadFlashFacts(dlg);
    check_flash_facts(dlg, take_calls());
    const bool protected_before = dlg.m_WriteProtected;
    script.input = &rest;
    ReportDevice(dlg, run);
    check_report(dlg, run, take_calls(), protected_before);
    check_query(dlg, options >> 6);

    dlg.m_Handle.strings[1] = nullptr;
    dlg.CameraUnInit();
    script.input = nullptr;
    return 0;
}
