/*
 * Runs the hidden instance window. Each received message goes through InstanceWndProc, which
 * decodes WM_COPYDATA records from a master and dispatches them by category to a query answer, a
 * command or a notice box. PumpInstanceWindow drains the two sockets in ServiceState and
 * InstanceWindowFds lists them for polling. Replies go back to the sender's window as records of
 * their own. ServiceState is shared by all of these and carries the hidden window, the main
 * window, the last sender name and the list of known instances.
 */
#include <algorithm>
#include <cctype>

#include "instance_internal.h"
#include "instance_record.h"
#include "services.h"
#include "system/system.h"

namespace {

using zelm::instance::WindowMessage;

constexpr size_t kPumpLimit = 256;  // messages per socket and pump call

// Links that command 5 may open: http:// or https:// and nothing that a
// terminal or a launcher could read as more than one link.
bool is_web_link(const std::string& link) {
    std::string lower;
    for (char c : link.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
    if (scheme == 0 || link.size() <= scheme) return false;
    return std::none_of(link.begin(), link.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void send_reply(const ServiceState& state, uint32_t to_window, const InstanceRecord& reply) {
    using namespace zelm::instance;
    // wparam names this hidden window, so the master knows where the reply came from.
    post_message(handle_window_name(to_window), WindowMessage{.message = WM_COPYDATA,
                                                              .wparam = state.hidden_window,
                                                              .copy_kind = kReplyCopyKind,
                                                              .copy_data = EncodeInstanceRecord(reply)});
}

void answer_query(const ServiceState& state, uint32_t to_window, const InstanceRecord& query) {
    InstanceRecord reply{};
    reply.sender_window = state.hidden_window;
    reply.category = static_cast<uint32_t>(RecordCategory::Notice);
    reply.type = query.type;
    switch (query.type) {
        case 0:
            reply.value = state.hidden_window;
            break;
        case 1:
            reply.value = state.module_handle;
            break;
        case 2:
            // reply_length counts bytes, so a version text of 7 UTF-16 units gives 14.
            reply.reply_length =
                static_cast<uint32_t>(SetRecordText(reply.reply_text, GetFileVersion()) * sizeof(char16_t));
            break;
        default:
            // Unknown query types get no reply at all.
            return;
    }
    send_reply(state, to_window, reply);
}

void show(const ServiceState& state, const std::string& text, const char* caption, MessageBoxIcon icon,
          bool owned_by_main) {
    if (state.main_window) state.main_window->ShowMessageBox(text, caption, icon, owned_by_main);
}

void run_command(ServiceState& state, uint32_t sender, const InstanceRecord& r) {
    const std::string message = RecordText(r.message_text);
    switch (r.type) {
        case 3:
            zelm::sys::debug_output(GetFileVersionString("OriginalFilename") + " is latest version.\n" +
                                    message);
            break;
        case 4:
            zelm::sys::debug_output(GetFileVersionString("OriginalFilename") + " not latest version.\n" +
                                    message);
            // An empty message is only logged; any other message is also shown as a warning.
            if (!message.empty()) {
                show(state, message, "Warning", MessageBoxIcon::Warning, false);
                zelm::sys::debug_output(message);
            }
            break;
        case 5: {
            show(state,
                 GetFileVersionString("OriginalFilename") + " version " +
                     GetFileVersionString("FileVersion") + " has been abandoned\n" + message,
                 "Error", MessageBoxIcon::Error, true);
            const std::string link = RecordText(r.link_text);
            // Links of two characters or fewer are skipped silently, before the scheme check.
            if (link.size() > 2) {
                if (is_web_link(link))
                    OpenLink(link);
                else
                    zelm::sys::debug_output("Link not opened: not an http or https link\n");
            }
            break;
        }
        case 6:
            WalkInstanceList(state, sender, r.value);
            break;
        case 7:
            if (state.main_window)
                state.main_window->QuitApplication(kInstanceExitCode);
            else
                EndProcess(kInstanceExitCode);
            break;
        case 8:
            if (state.main_window) state.main_window->ActivateMainWindow();
            break;
        case 9:
            // Any value other than 2 or 3, including 0, falls through to the last call.
            if (r.value == 2)
                WriteUpdaterXml(state, false, false, nullptr);
            else if (r.value == 3)
                WriteUpdaterXml(state, false, true, nullptr);
            else
                WriteUpdaterXml(state, true, false, nullptr);
            break;
        default:
            break;
    }
}

void show_notice(const ServiceState& state, const InstanceRecord& r) {
    if (r.type == 1)
        show(state, FormatWBuffer256("0x%X\n", r.value), "Instance", MessageBoxIcon::Information, false);
    else if (r.type == 2)
        show(state, FormatWBuffer256("[0x%08X] %u\n", r.sender_window, r.value), "Version",
             MessageBoxIcon::Information, false);
}

void handle_copy_data(ServiceState& state, const WindowMessage& m) {
    const auto record = DecodeInstanceRecord(m.copy_data);
    // The size check comes first, so a payload that is too short or too long is dropped without a
    // log line.
    if (!record) return;  // not the record's size
    if (m.copy_kind != kMasterCopyKind) {
        zelm::sys::debug_output("Unknow type??\n");
        return;
    }
    zelm::sys::debug_output("This message is from master\n");
    // The name is stored before dispatch, so it is updated even when the category matches no case.
    state.sender_name = RecordText(record->sender_name);
    switch (static_cast<RecordCategory>(record->category)) {
        case RecordCategory::Query:
            answer_query(state, m.wparam, *record);
            break;
        case RecordCategory::Command:
            run_command(state, m.wparam, *record);
            break;
        case RecordCategory::Notice:
            show_notice(state, *record);
            break;
    }
}

}  // namespace

void InstanceWndProc(ServiceState& state, const WindowMessage& message) {
    using namespace zelm::instance;
    switch (message.message) {
        case WM_ACTIVATE:
            if (state.main_window) state.main_window->ActivateMainWindow();
            break;
        case WM_CLOSE:
            EndProcess(kInstanceExitCode);
            break;
        case WM_COPYDATA:
            handle_copy_data(state, message);
            break;
        default:
            break;
    }
}

size_t PumpInstanceWindow(ServiceState& state) {
    size_t handled = 0;
    for (auto* socket : {&state.window, &state.class_window}) {
        // Takes at most 256 messages per socket per call, so one busy socket cannot starve the
        // other socket or the caller. A closed socket, or one with nothing left to receive, ends
        // its turn.
        for (size_t i = 0; i < kPumpLimit && *socket; ++i) {
            auto m = socket->receive();
            if (!m) break;
            InstanceWndProc(state, *m);
            ++handled;
        }
    }
    return handled;
}

// Only open sockets are listed, in the same order that PumpInstanceWindow drains them.
std::vector<int> InstanceWindowFds(const ServiceState& state) {
    std::vector<int> fds;
    if (state.window) fds.push_back(state.window.fd());
    if (state.class_window) fds.push_back(state.class_window.fd());
    return fds;
}

void WalkInstanceList(ServiceState& state, uint32_t window, uint32_t value) {
    const InstanceListEntry entry{window, value};
    // A (window, value) pair that is already listed is ignored, and once kInstanceListCap entries
    // exist new ones are dropped.
    if (std::find(state.instance_list.begin(), state.instance_list.end(), entry) != state.instance_list.end())
        return;
    if (state.instance_list.size() >= kInstanceListCap) return;
    state.instance_list.push_back(entry);
}
