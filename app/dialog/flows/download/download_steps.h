// The steps of CKestrunDlg::DfuDownload between the white list and the
// summary, each in the file named beside it. They store every library
// result in m_LastResult.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

class CKestrunDlg;

// Hands the package's white list to the update library, which keeps the
// pointers: the tables live in process-wide storage (white_list.cpp).
void HandWhiteListToLibrary(CKestrunDlg& dlg);

// Closes the connection and opens it again after an erase, without the
// camera library (reopen_connection.cpp): up to ten tries, 200 ms apart,
// each result in m_LastResult. True when the connection opened.
bool OpenConnectionAgain(CKestrunDlg& dlg);

// Closes the connection and opens it again after an erase, with the camera
// library started for the device (reopen_connection.cpp). A connection
// that does not open in ten tries leaves the failure in m_LastResult.
void ReopenConnection(CKestrunDlg& dlg);

// What opens the connection again after the cross-flash erase.
using ReopenAfterErase = void (*)(CKestrunDlg& dlg);

// The cross-flash erase when the white list allows it (cross_flash_erase.cpp):
// 0 when nothing was erased or the erase succeeded and `reopen` opened the
// connection again; else the erase's result.
int32_t CrossFlashErase(CKestrunDlg& dlg, ReopenAfterErase reopen = ReopenConnection);

// The erase-rule pass and the whole erase it or AnyBinary asks for
// (whole_erase.cpp); 0 or the erase's result as above.
int32_t WholeEraseIfAsked(CKestrunDlg& dlg);

// Erases `megabits` of flash through the magic erase path (whole_erase.cpp).
int32_t EraseFlashMegabits(CKestrunDlg& dlg, unsigned megabits);

// The main image from the package, the file in memory or the file, with
// one rescan and one more try on DFU_ERR_ARGUMENT (download_image.cpp).
int32_t DownloadMainImage(CKestrunDlg& dlg);

// The magic erase path of the library for `megabits` (whole_erase.cpp).
std::wstring MagicErasePath(unsigned megabits);

}  // namespace tarnwick
