// The package's built-in settings (RCDATA 141): deciphered, written to a
// temporary file, laid over the loaded settings and deleted again.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "resource_store.h"
#include "system/file_io.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace tarnwick {

namespace {
constexpr uint32_t kInternalSettingId = 141;
}  // namespace

void CKestrunDlg::LoadInternalSetting() {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    if (LoadResourceBuffer(buffer, size, kInternalSettingId, zelm::res::ResId(zelm::res::RT_RCDATA), true) !=
        1) {
        return;
    }
    DBG_LOG("Load internal setting\r\n");
    size_t length = std::min<size_t>(size, buffer.size());
    length = strnlen(reinterpret_cast<const char*>(buffer.data()), length);
    if (length > 16) m_View->set_title(m_View->title() + "*");

    std::string pattern = (zelm::sys::temp_dir() / "tarnwick-setting-XXXXXX").string();
    zelm::sys::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) {
        DBG_LOG("Built-in settings: no temporary file");
        return;
    }
    const bool written = zelm::sys::write_all(fd.get(), buffer.data(), length);
    fd.reset();
    if (written) {
        LoadConfigEx(pattern);
    } else {
        DBG_LOG("Built-in settings: the temporary file could not be written");
    }
    ::unlink(pattern.c_str());
}

}  // namespace tarnwick
