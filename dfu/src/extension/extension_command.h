// How an extension command is written: a struct with its arguments, read in
// order from the caller's list, and three steps. The dispatcher reads the
// list twice (once to preset the outputs, once to run), each time from its
// own va_copy.
//
//   struct CalcCrc {
//       struct Args { int* result; const uint8_t* data; int32_t length; uint32_t* crc; };
//       static Args read(ExtensionArgs& a);
//       static void preset(const Args& a);           // define every output
//       static void run(ExtensionCall& call, const Args& a);
//   };
//   const ExtensionCommand kCalcCrc = extension_command<CalcCrc>("calc_crc", ExtensionNeeds::Data);
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/context.h"
#include "extension/extension.h"
#include "zelm_dfu.h"

// One pass over the command's arguments.
class ExtensionArgs {
public:
    explicit ExtensionArgs(va_list args) { va_copy(list_, args); }
    ~ExtensionArgs() { va_end(list_); }
    ExtensionArgs(const ExtensionArgs&) = delete;
    ExtensionArgs& operator=(const ExtensionArgs&) = delete;

    // Integer arguments arrive promoted: read them as int or unsigned.
    template <class T>
    T next() {
        return va_arg(list_, T);
    }

private:
    va_list list_;
};

// What a running command sees.
struct ExtensionCall {
    DFU_Handle* handle = nullptr;
    DFU_Context* ctx = nullptr;   // NULL for a zeroed handle
    DfuInterface* dif = nullptr;  // the found device (commands that need it; NULL without a context)
    int result = kExtensionDefaultResult;
};

enum class ExtensionNeeds {
    Data,    // runs on its arguments alone; the device is not touched
    Device,  // needs the context's device found and opened
};

struct ExtensionCommand {
    const char* name;
    ExtensionNeeds needs;
    void (*preset)(ExtensionArgs&);
    void (*run)(ExtensionCall&, ExtensionArgs&);
};

template <class C>
constexpr ExtensionCommand extension_command(const char* name, ExtensionNeeds needs) {
    return {name, needs, [](ExtensionArgs& a) { C::preset(C::read(a)); },
            [](ExtensionCall& call, ExtensionArgs& a) { C::run(call, C::read(a)); }};
}

inline void put_result(int* result, int value) {
    if (result) *result = value;
}

// Argument steps that commands share (a command derives from one and adds
// its run): no arguments at all, or only the result pointer, preset to
// kExtensionDefaultResult.
struct NoArguments {
    struct Args {};
    static Args read(ExtensionArgs&) { return {}; }
    static void preset(const Args&) {}
};

struct ResultArgument {
    struct Args {
        int* result;
    };
    static Args read(ExtensionArgs& a) { return {a.next<int*>()}; }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
};

// The commands, in compare order (extension_table.cpp).
extern const ExtensionCommand kExtRegister;
extern const ExtensionCommand kExtUpdateWhiteList;
extern const ExtensionCommand kExtLoadBufferInfo;
extern const ExtensionCommand kExtLoadBufferInfo2;
extern const ExtensionCommand kExtUpdateDllPath;
extern const ExtensionCommand kExtSfwSmtValidation;
extern const ExtensionCommand kExtGetBinaryHash;
extern const ExtensionCommand kExtGetDfuExtension;
extern const ExtensionCommand kExtGetDfuSymBuffer;
extern const ExtensionCommand kExtGetDfuSymFile;
extern const ExtensionCommand kExtGetSensorType;
extern const ExtensionCommand kExtStartPollingMsgFifo;
extern const ExtensionCommand kExtStopPollingMsgFifo;
extern const ExtensionCommand kExtGetDfuSymList;
extern const ExtensionCommand kExtSearchVariableAddr;
extern const ExtensionCommand kExtDetachToDfuMode;
extern const ExtensionCommand kExtDetachToAppMode;
extern const ExtensionCommand kExtGetDeviceDescriptor;
extern const ExtensionCommand kExtGetGpioStatus;
extern const ExtensionCommand kExtCalcCrc;
extern const ExtensionCommand kExtGetFwCodeVersion;
extern const ExtensionCommand kExtDfuInternalUploadBuffer;
extern const ExtensionCommand kExtDfuGetStatus;

// The first command whose name equals name (case-sensitive, whole), or NULL.
const ExtensionCommand* find_extension_command(const char* name);
