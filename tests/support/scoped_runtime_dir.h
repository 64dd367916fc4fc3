// Points the private folder of windows and locks (zelm::instance::
// private_folder) into a runtime folder for the life of the object, in place
// of setting $XDG_RUNTIME_DIR, which other threads may be reading.
#pragma once

#include "instance/instance.h"
#include "system/hook.h"

namespace zelm::test {

using ScopedRuntimeDir = zelm::sys::ScopedHook<&zelm::instance::set_runtime_dir>;

}  // namespace zelm::test
