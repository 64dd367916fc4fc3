// Declarations of the library's exported entries, for its own sources only.
// Users resolve them by name (camera_api.h) and never include this file.
#pragma once

#include <cstdint>

#include "camera/camera_api.h"

// extern "C" keeps the names unmangled so users can resolve them by name, and default visibility
// exports them even when the rest of the library is built with hidden symbols.
#define QCAM_EXPORT extern "C" __attribute__((visibility("default")))

QCAM_EXPORT int QuorvaneCam_Init_ID(uint16_t vid, uint16_t pid);
// The dev arguments are accepted for the signature only; the entries ignore them and act on the
// single CameraSessions instance.
QCAM_EXPORT int QuorvaneCam_UnInit(int dev);
QCAM_EXPORT int GetASICRegister(int dev, uint16_t reg, uint8_t* value);
QCAM_EXPORT int SetASICRegister(int dev, uint16_t reg, uint8_t value);
QCAM_EXPORT int GetASICRegister_Leng4(uint32_t address, uint8_t* out4);
QCAM_EXPORT int GetSensorRegister(int dev, uint16_t reg, int32_t* value);
QCAM_EXPORT int GetSubVersion(uint8_t* out3);
QCAM_EXPORT int Get_information_OS(uint8_t* out1568);
QCAM_EXPORT int Get_FlashType(uint32_t* type);
QCAM_EXPORT int Get_FlashTypeName(uint32_t type, char* name200);
QCAM_EXPORT int Get_FlashSize(uint32_t type, uint32_t* bytes);
QCAM_EXPORT int GetFnXUCtrl(uint8_t selector, uint8_t* data, uint32_t* length);
QCAM_EXPORT int SetFnXUCtrl(uint8_t selector, uint8_t* data, uint32_t length);
QCAM_EXPORT int CheckWriteProtected(void);
QCAM_EXPORT int Upload_FW(uint8_t* buffer, uint32_t type, uint32_t bytes, QuorvaneCamProgressFn progress);
QCAM_EXPORT int Erase_Sector(uint32_t sector, uint32_t type);
QCAM_EXPORT int Reset(void);
QCAM_EXPORT int SetProductString(const char* text, uint32_t length, int dev);
QCAM_EXPORT int O__O(const char* command, int count, ...);
