// Window messages from other processes as the hidden instance window takes
// them: the datagram decoder, the record decoder and InstanceWndProc, with
// the process exit, the link opener and the info files' folders replaced
// (nothing ends the process, opens a link or writes outside a temp folder).
//
// Input: a control byte, then bytes. Bit 0: a main dialog is attached.
// Bit 1 clear: the bytes are a datagram; set: they are the start of a
// master's record (the rest zero), sent as WM_COPYDATA of the kind in the
// next byte (0xFF a master's when bit 2 is clear).
//
// Checks: a decoded datagram encodes back to its bytes and a record to its
// bytes; a process exit is 888 and comes from WM_CLOSE or command 7 without
// a dialog; only http(s) links without control characters are opened, as
// the record holds them; a query of type 0..2 is answered once, to the
// sender, with its type and the window's values, and nothing else is
// answered; the instance list never repeats a pair; command 9 writes its
// file into the temp folder (value other than 2, 3) or the info folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "instance/instance.h"
#include "instance/instance_record.h"
#include "services.h"
#include "system/system.h"

namespace fs = std::filesystem;
using namespace zelm::instance;

namespace {

struct Host : InstanceHost {
    void ActivateMainWindow() override {}
    void ShowMessageBox(std::string_view, std::string_view, MessageBoxIcon, bool) override {}
    void QuitApplication(int code) override { quits.push_back(code); }
    std::vector<int> quits;
};

std::vector<int> g_exits;
std::vector<std::string> g_links;
fs::path g_temp, g_info;
WindowSocket g_sender;  // the window of the sending process
uint32_t g_sender_handle = 0;

void setup() {
    const fs::path& root = fuzzfolder::Folder("instance");
    g_temp = root / "temp";
    g_info = root / "beside";
    fs::create_directories(g_info);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    SetProcessExit([](int code) { g_exits.push_back(code); });
    SetLinkOpener([](const std::string& link) {
        g_links.push_back(link);
        return true;
    });
    UpdaterConfig config;
    config.info_folder = g_info;
    SetUpdaterConfig(config);
    // No version record: the answers and notes carry empty version texts.
    SetFileVersionSource({.read = [] { return std::optional<zelm::version::VersionInfo>(); }});
    g_sender_handle = 0xF0000000u | static_cast<uint32_t>(::getpid() & 0xFFFFFFF);
    g_sender = WindowSocket::bind(handle_window_name(g_sender_handle));
    if (!g_sender) std::abort();
}

size_t count_files(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

void empty(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup(), true);
    (void)ready;
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::span<const uint8_t> bytes(data + 1, size - 1);

    WindowMessage m;
    if (!(control & 2)) {
        const auto decoded = decode_message(bytes);
        if (!decoded) return 0;
        if (encode_message(*decoded) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
        m = *decoded;
    } else {
        m.message = WM_COPYDATA;
        m.copy_kind = kMasterCopyKind;
        if (control & 4 && !bytes.empty()) {
            m.copy_kind = bytes[0];
            bytes = bytes.subspan(1);
        }
        m.copy_data.assign(sizeof(InstanceRecord), 0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), m.copy_data.size()), m.copy_data.begin());
    }
    const auto record = DecodeInstanceRecord(m.copy_data);
    if (record.has_value() != (m.copy_data.size() == sizeof(InstanceRecord))) std::abort();
    if (record && EncodeInstanceRecord(*record) != m.copy_data) std::abort();
    // Answers go to the sender's window.
    m.wparam = g_sender_handle;

    Host host;
    ServiceState state;
    state.main_window = control & 1 ? &host : nullptr;
    state.hidden_window = 0x1234;
    state.module_handle = 0x5678;
    state.name = kApplicationGuid;
    g_exits.clear();
    g_links.clear();
    InstanceWndProc(state, m);
    // Twice: the second run of a command sees the state the first left.
    InstanceWndProc(state, m);

    const bool master = m.message == WM_COPYDATA && record && m.copy_kind == kMasterCopyKind;
    const uint32_t category = master ? record->category : UINT32_MAX;
    const uint32_t type = master ? record->type : UINT32_MAX;

    // Process exits.
    const bool closes = m.message == WM_CLOSE || (category == 1 && type == 7 && !state.main_window);
    if (g_exits != (closes ? std::vector<int>{888, 888} : std::vector<int>{})) std::abort();
    if (host.quits !=
        (category == 1 && type == 7 && state.main_window ? std::vector<int>{888, 888} : std::vector<int>{}))
        std::abort();

    // Links.
    for (const auto& link : g_links) {
        if (category != 1 || type != 5 || link != RecordText(record->link_text)) std::abort();
        if (std::any_of(link.begin(), link.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            std::abort();
        std::string lower = link.substr(0, 8);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) std::abort();
    }

    // Answers.
    size_t answers = 0;
    while (auto reply = g_sender.receive()) {
        ++answers;
        const auto r = DecodeInstanceRecord(reply->copy_data);
        if (!r || reply->message != WM_COPYDATA || reply->copy_kind != kReplyCopyKind ||
            reply->wparam != state.hidden_window || r->category != 2 || r->type != type)
            std::abort();
        if ((type == 0 && r->value != state.hidden_window) || (type == 1 && r->value != state.module_handle))
            std::abort();
    }
    if (answers != (category == 0 && type <= 2 ? 2u : 0u)) std::abort();

    // The instance list.
    if (state.instance_list.size() > (category == 1 && type == 6 ? 1u : 0u)) std::abort();

    // Info files.
    const size_t in_temp = count_files(g_temp), beside = count_files(g_info);
    if (category == 1 && type == 9) {
        const uint32_t value = record->value;
        const size_t want_beside = value == 2 ? 1 : value == 3 ? 2 : 0;
        const size_t want_temp = value == 2 || value == 3 ? 0 : 2;  // one private name per write
        if (beside != want_beside || in_temp != want_temp || state.updater_info_path.empty()) std::abort();
        const auto expected = BuildInfoFileLayout(BuildUpdaterXml(state), 1).size();
        if (fs::file_size(state.updater_info_path) != expected) std::abort();
    } else if (in_temp + beside != 0) {
        std::abort();
    }
    empty(g_temp);
    empty(g_info);
    if (state.sender_name != (master ? RecordText(record->sender_name) : std::string())) std::abort();
    return 0;
}
