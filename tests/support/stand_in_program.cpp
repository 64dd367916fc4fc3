// A small program that tests start in place of outside programs.
//
// When ZELM_STAND_IN_RECORD names a file, the program first writes its
// working folder and then each argv element to it, each followed by a NUL
// byte. When ZELM_STAND_IN_ANSWER names a file, it then writes the text of
// ZELM_STAND_IN_ANSWER_TEXT (default "PASS") into it, as the external
// string-update program writes its answer. When ZELM_STAND_IN_WAIT_FOR names
// a file, it waits until that file exists before it writes the answer.
// Then, by its first argument:
//   exit N   ends with status N
//   hang     waits until a signal ends it
//   (else)   ends with status 0
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

void answer(const char* file) {
    const char* text = std::getenv("ZELM_STAND_IN_ANSWER_TEXT");
    if (!text) text = "PASS";
    FILE* out = std::fopen(file, "w");
    if (!out) std::exit(92);
    std::fputs(text, out);
    if (std::fclose(out) != 0) std::exit(93);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("ZELM_STAND_IN_RECORD"); file && *file) record(file, argc, argv);
    if (const char* file = std::getenv("ZELM_STAND_IN_WAIT_FOR"); file && *file)
        while (::access(file, F_OK) != 0) ::usleep(2000);
    if (const char* file = std::getenv("ZELM_STAND_IN_ANSWER"); file && *file) answer(file);
    if (argc >= 3 && std::string(argv[1]) == "exit") return std::atoi(argv[2]);
    if (argc >= 2 && std::string(argv[1]) == "hang")
        for (;;) ::pause();
    return 0;
}
