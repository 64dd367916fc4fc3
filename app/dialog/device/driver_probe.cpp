// The driver probe of systems of major version 6: the second device-interface
// class and the driver installer when no DFU device answers. Never true on
// Linux; the condition is injectable.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::InitDeviceAndDriver() {
    const uint32_t major = m_Environment.os_major_version ? m_Environment.os_major_version() : 0;
    const bool wow64 = m_Environment.is_wow64 ? m_Environment.is_wow64() : false;
    if (major != 6) return;
    if (!CommandLineMode()) m_View->register_device_notification(kDriverInterfaceClass);
    if (DFU_Initialize(&m_Handle, 0, 0, 0, nullptr) == 0) return;
    Log("Install Win7 DFU Driver...\r\n");
    std::filesystem::path installer =
        m_ProgramFolder.string() + (wow64 ? "/Win7_Driver/DPINST_X64.EXE" : "/Win7_Driver/DPINST_X86.EXE");
    int exitCode = 0;
    std::string refused;
    if (m_Environment.start_program) {
        // The outcome is not looked at.
        m_Environment.start_program(installer, {}, true, &m_Stop, &exitCode, &refused);
        if (!refused.empty()) DBG_LOG("Driver installer not started: %s", refused.c_str());
    }
}

}  // namespace tarnwick
