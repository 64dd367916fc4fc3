// A second copy of the program for the single-instance tests:
//   services_instance_child GUID ONLY_ONE(0|1) SHIFT(0|1) RUNTIME_FOLDER
// It looks for the other copy in RUNTIME_FOLDER, the test's runtime folder.
// Ends with 0 when CheckSingleInstance lets it run, 1 when it fails; a
// refused copy ends inside CheckSingleInstance (888, as 255).
#include <string>

#include "instance/instance.h"
#include "services.h"
#include "system/hook.h"
#include "system/system.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const zelm::sys::ScopedHook<&zelm::instance::set_runtime_dir> runtime(argv[4]);
    if (std::string(argv[3]) == "1") zelm::sys::set_shift_key_source([] { return true; });
    ServiceState state;
    return CheckSingleInstance(state, nullptr, argv[1], std::string(argv[2]) == "1") ? 0 : 1;
}
