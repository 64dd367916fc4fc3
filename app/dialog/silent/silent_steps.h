// Steps of the command-line runs shared by the files of app/dialog/silent.
#pragma once

#include <cstdint>

namespace tarnwick {

class CKestrunDlg;

// CHECK_DEV_AND_BIN: whether the device can take the firmware file.
// 0 it can, 1 no device of the file's ids, 2 the camera reports its
// firmware-status flag clear, 3 same version, 4 no usable file.
int32_t CheckDeviceAndBinary(CKestrunDlg& dlg);

}  // namespace tarnwick
