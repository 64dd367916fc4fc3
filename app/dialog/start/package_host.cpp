// The dialog's use of the package reader: the package of the running
// program, read once at start-up.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "resources/resources.h"

namespace tarnwick {

void CKestrunDlg::LoadResources() {
    const bool present =
        tarnwick::LoadResources(m_Package, zelm::res::ResourceModule::self(),
                                [this](const std::string& line) { LogRelay("%s", line.c_str()); });
    if (present) m_View->set_title(m_View->title() + "*");
}

bool CKestrunDlg::HasPackageImage() const { return !m_Package.Image().empty(); }

}  // namespace tarnwick
