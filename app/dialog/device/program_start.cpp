// Starting outside programs (the driver installer, the external program of
// action 2, the program itself in the hidden mode) through platform/process.
#include "device/program_start.h"

#include "process/process.h"

namespace tarnwick {

bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args, bool wait,
                  const std::atomic<bool>* stop, int* exit_code, std::string* refused) {
    zelm::process::Child child = refused ? zelm::process::spawn_checked(program, args, {}, nullptr, refused)
                                         : zelm::process::spawn(program, args);
    if (!child) return false;
    if (!wait) return true;
    zelm::process::WaitLimits limits;
    limits.stop = stop;
    if (child.wait(limits) == zelm::process::WaitOutcome::Exited && exit_code)
        *exit_code = child.status()->value();
    return true;
}

}  // namespace tarnwick
