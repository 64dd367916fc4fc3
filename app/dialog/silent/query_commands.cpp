// CKestrunDlg::PerformCommand: the query commands of the command line. The
// first query asked runs, its answer is echoed to the console and the query
// output file, and the run ends with its result.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "scan/scan_steps.h"
#include "silent/silent_steps.h"

namespace tarnwick {

namespace {

// The application version the query answers, whatever the version block says.
constexpr const char* kQueryAppVersion = "1.x.x.181";

std::string Hex4Line(uint16_t value) { return Hex4(value) + "\n"; }

unsigned ByteOf(const Settings& s, OptionFlag flag) { return s.Flags.byte(flag.byte); }

}  // namespace

bool CKestrunDlg::QueryAsked() const {
    const Settings& s = m_Settings;
    return s.Has(option::QueryAppVersion) || s.Has(option::QueryDevVersion) ||
           s.Has(option::QueryBinVersion) || s.Has(option::QueryCheckDevAndBin);
}

int CKestrunDlg::PerformCommand() {
    const Settings& s = m_Settings;
    if (s.Has(option::QueryAppVersion)) {
        DBG_LOG("Perform command : GET_APP_VER (0x%X)\r\n", ByteOf(s, option::QueryAppVersion));
        m_LastResult.store(DFU_OK);
        EchoVerbose(std::string(kQueryAppVersion) + "\n");
        DBG_LOG("APP Version : %s \r\n", kQueryAppVersion);
    } else if (s.Has(option::QueryDevVersion)) {
        DBG_LOG("Perform command : GET_DEV_VER (0x%X)\r\n", ByteOf(s, option::QueryDevVersion));
        if (m_LastResult.load() == 0) {
            EchoVerbose(Hex4Line(m_Device.bcd));
            DBG_LOG("Device version : 0x%04X\r\n", m_Device.bcd);
        }
    } else if (s.Has(option::QueryBinVersion)) {
        DBG_LOG("Perform command : GET_BIN_VER (0x%X)\r\n", ByteOf(s, option::QueryBinVersion));
        LoadBinInfo(m_Settings.FirmwarePath.string());
        if (m_LastResult.load() == 0) {
            EchoVerbose(Hex4Line(m_File.bcd));
            DBG_LOG("Binary version : 0x%04X\r\n", m_File.bcd);
        }
    } else if (s.Has(option::QueryCheckDevAndBin)) {
        DBG_LOG("Perform command : CHECK_DEV_AND_BIN (0x%X)\r\n", ByteOf(s, option::QueryCheckDevAndBin));
        const int32_t result = CheckDeviceAndBinary(*this);
        m_LastResult.store(result);
        DBG_LOG("Check result : 0x%04X\r\n", static_cast<unsigned>(result));
    } else {
        DBG_LOG("Nothing to do\r\n");
        return 0;
    }
    QuitSequence(m_LastResult.load());
    return 1;
}

}  // namespace tarnwick
