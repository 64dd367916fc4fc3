// The dialog's calls into the tool services.
#include "dialog/kestrun_dlg.h"
#include "services.h"

bool CKestrunDlg::CheckDomain() { return ::CheckDomain(); }
