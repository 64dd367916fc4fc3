// The package's built-in settings (RCDATA 141): deciphered, written to an
// unnamed temporary file and laid over the loaded settings through it.
#include "start/built_in_settings.h"

#include <cstring>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "resource_store.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/unique_fd.h"

namespace tarnwick {

namespace {
constexpr uint32_t kInternalSettingId = 141;
}  // namespace

bool ReadThroughTempFile(std::span<const uint8_t> text,
                         const std::function<void(const std::filesystem::path&)>& read) {
    // The descriptor closes when fd leaves scope at return, after read() has finished with the
    // path.
    const zelm::sys::UniqueFd fd = zelm::sys::anonymous_file("tarnwick-setting");
    if (!fd || !zelm::sys::write_all(fd.get(), text.data(), text.size())) return false;
    read(zelm::sys::descriptor_path(fd.get()));
    return true;
}

void CKestrunDlg::LoadInternalSetting() {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    if (LoadResourceBuffer(buffer, size, kInternalSettingId, zelm::res::ResId(zelm::res::RT_RCDATA), true) !=
        1) {
        return;
    }
    DBG_LOG("Load internal setting\r\n");
    // The text is bounded by the smaller of the reported size and the buffer length, then cut at
    // the first zero byte.
    size_t length = std::min<size_t>(size, buffer.size());
    length = strnlen(reinterpret_cast<const char*>(buffer.data()), length);
    // Settings text longer than 16 characters marks the window title with a trailing "*".
    if (length > 16) m_View->set_title(m_View->title() + "*");

    // A failed write is only logged; the settings loaded before stay in force.
    if (!ReadThroughTempFile(std::span(buffer.data(), length),
                             [this](const std::filesystem::path& path) { LoadConfigEx(path); }))
        DBG_LOG("Built-in settings: the temporary file could not be written");
}

}  // namespace tarnwick
