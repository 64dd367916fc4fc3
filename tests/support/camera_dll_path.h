// The built QuorvaneCamera.dll as a wide path (kept for the process). For
// tests that link zelm_camera_dll, which defines ZELM_CAMERA_DLL.
#pragma once

#include <string>

inline const wchar_t* camera_dll_path() {
    static const std::string narrow = ZELM_CAMERA_DLL;
    static const std::wstring wide(narrow.begin(), narrow.end());
    return wide.c_str();
}
