// The dialog's own window for other processes: window messages of the
// instance layer that arrive at its handle reach the dialog's handlers on
// the UI thread, as the hidden instance window's messages reach its own.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {

// The hidden instance window takes top bytes from 0 up; the dialog's window
// starts here, so that neither pushes the other off its usual handle.
constexpr uint32_t kFirstTopByte = 0x80;
constexpr size_t kPumpLimit = 256;  // messages per pump

}  // namespace

void CKestrunDlg::CreateDialogWindow() {
    if (m_DialogWindow) return;
    const auto pid = static_cast<uint32_t>(::getpid()) & 0x00FFFFFF;
    int error = 0;
    for (uint32_t top = kFirstTopByte; top < 256; ++top) {
        const uint32_t handle = pid | (top << 24);
        auto socket = zelm::instance::WindowSocket::bind(zelm::instance::handle_window_name(handle), &error);
        if (socket) {
            m_DialogWindow = std::move(socket);
            m_DialogWindowHandle = handle;
            m_View->watch_fd(m_DialogWindow.fd(), [this] { PumpDialogWindow(); });
            return;
        }
        if (error != EADDRINUSE) break;
    }
    DBG_LOG("Dialog window not created: %s", std::strerror(error));
}

void CKestrunDlg::PumpDialogWindow() {
    for (size_t i = 0; i < kPumpLimit && m_DialogWindow; ++i) {
        const auto message = m_DialogWindow.receive();
        if (!message) break;
        DialogWindowProc(*message);
    }
}

void CKestrunDlg::DialogWindowProc(const zelm::instance::WindowMessage& message) {
    if (message.message == MSG_PROGRESS)
        OnSetProgressPos(message.wparam, static_cast<int32_t>(message.lparam));
}

}  // namespace tarnwick
