// The extension commands in the order their names are compared.
#include <cstring>
#include <iterator>

#include "extension/extension_command.h"

namespace {

// find_extension_command walks this array front to back and stops at the first equal name, so the
// order decides which entry wins if a name ever appears twice.
const ExtensionCommand* const kCommands[] = {
    &kExtRegister,           &kExtUpdateWhiteList,         &kExtLoadBufferInfo,     &kExtLoadBufferInfo2,
    &kExtUpdateDllPath,      &kExtSfwSmtValidation,        &kExtGetBinaryHash,      &kExtGetDfuExtension,
    &kExtGetDfuSymBuffer,    &kExtGetDfuSymFile,           &kExtGetSensorType,      &kExtStartPollingMsgFifo,
    &kExtStopPollingMsgFifo, &kExtGetDfuSymList,           &kExtSearchVariableAddr, &kExtDetachToDfuMode,
    &kExtDetachToAppMode,    &kExtGetDeviceDescriptor,     &kExtGetGpioStatus,      &kExtCalcCrc,
    &kExtGetFwCodeVersion,   &kExtDfuInternalUploadBuffer, &kExtDfuGetStatus,
};

}  // namespace

// A linear scan over all 23 entries with strcmp; the dispatcher passes the command text cut at its
// first ':', so "calc_crc:x" finds "calc_crc".
const ExtensionCommand* find_extension_command(const char* name) {
    // A NULL name finds nothing instead of reaching strcmp.
    if (!name) return nullptr;
    for (const ExtensionCommand* c : kCommands) {
        if (std::strcmp(c->name, name) == 0) return c;
    }
    // For an unknown name, DFU_Internal_Extension returns kExtensionDefaultResult without
    // presetting any output.
    return nullptr;
}
