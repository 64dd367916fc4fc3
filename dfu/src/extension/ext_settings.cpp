// Extension commands that only keep a setting or do nothing: "register++",
// "update_white_list", "update_dll_path", "get_dfu_extension".
#include "extension/extension_command.h"
#include "prepare/camera_library.h"
#include "prepare/white_list.h"

namespace {

struct Nothing : NoArguments {
    static void run(ExtensionCall&, const Args&) {}
};

// The tables are kept by pointer; the caller keeps them alive.
struct UpdateWhiteList {
    struct Args {
        uint32_t words;
        const uint16_t* device;
        const uint16_t* file;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.words = a.next<unsigned>();
        r.device = a.next<const uint16_t*>();
        r.file = a.next<const uint16_t*>();
        return r;
    }
    static void preset(const Args&) {}
    static void run(ExtensionCall&, const Args& a) { dfu_set_white_list(a.words, a.device, a.file); }
};

// The path is kept by pointer; the caller keeps the text alive.
struct UpdateDllPath {
    struct Args {
        const wchar_t* path;
    };
    static Args read(ExtensionArgs& a) { return {a.next<const wchar_t*>()}; }
    static void preset(const Args&) {}
    static void run(ExtensionCall&, const Args& a) { dfu_set_camera_library_path(a.path); }
};

}  // namespace

const ExtensionCommand kExtRegister = extension_command<Nothing>("register++", ExtensionNeeds::Data);
const ExtensionCommand kExtUpdateWhiteList =
    extension_command<UpdateWhiteList>("update_white_list", ExtensionNeeds::Data);
const ExtensionCommand kExtUpdateDllPath =
    extension_command<UpdateDllPath>("update_dll_path", ExtensionNeeds::Data);
const ExtensionCommand kExtGetDfuExtension =
    extension_command<Nothing>("get_dfu_extension", ExtensionNeeds::Data);
