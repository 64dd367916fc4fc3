// One DFU_Upload in a process of its own, so that a row can run it as
// another account: the camera at the port path, its flash into the output.
// Exits with the result (125 on wrong arguments, 124 when no context).
//   upload_helper PORT_PATH OUTPUT SIZE
#include <cstdio>
#include <cstdlib>

#include "zelm_dfu.h"

namespace {

void log_line(const char* line) { std::fprintf(stderr, "%s\n", line); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 125;
    DFU_Handle handle{};
    handle.log_callback = log_line;
    if (DFU_Initialize(&handle, 0, 0, 0, argv[1]) != 0) return 124;
    const int result = DFU_Upload(&handle, argv[2], static_cast<int32_t>(std::strtol(argv[3], nullptr, 10)));
    DFU_Finalize(&handle);
    return result;
}
