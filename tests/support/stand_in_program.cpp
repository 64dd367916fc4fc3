// A small program that tests start in place of outside programs.
//
// When ZELM_STAND_IN_RECORD names a file, the program first writes its
// working folder and then each argv element to it, each followed by a NUL
// byte. Then, by its first argument:
//   exit N   ends with status N
//   hang     waits until a signal ends it
//   (else)   ends with status 0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void record(const char* file, int argc, char** argv) {
    FILE* out = std::fopen(file, "wb");
    if (!out) std::exit(90);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    std::fwrite(cwd, 1, std::strlen(cwd) + 1, out);
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    if (std::fclose(out) != 0) std::exit(91);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("ZELM_STAND_IN_RECORD"); file && *file)
        record(file, argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "exit") return std::atoi(argv[2]);
    if (argc >= 2 && std::string(argv[1]) == "hang")
        for (;;) ::pause();
    return 0;
}
