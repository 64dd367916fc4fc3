// Points the program's temp folder (zelm::sys::temp_dir) at a folder for the
// life of the object. Tests use this in place of setting $TMPDIR: other
// threads (the simulated bus's, the tool's own) read the environment, and
// setenv under them is a data race.
#pragma once

#include "system/hook.h"
#include "system/system.h"

namespace zelm::test {

using ScopedTempDir = zelm::sys::ScopedHook<&zelm::sys::set_temp_dir>;

}  // namespace zelm::test
