// What the benchmarks against simulated devices share: running themselves
// under umockdev-wrapper, measuring in a child process, and reading their
// own memory figures. UMOCKDEV_WRAPPER names the wrapper program.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

// Runs this program again with one argument (its measuring mode) and waits
// for it; its exit status, 1 when it cannot run.
inline int run_measuring_child(const char* bench, const char* self, const char* mode) {
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    if (const int err = posix_spawn(&pid, self, nullptr, nullptr, argv, environ); err != 0) {
        std::fprintf(stderr, "%s: cannot start the measuring process: %s\n", bench, std::strerror(err));
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs this program again under umockdev-wrapper with the same arguments;
// returns only when that cannot be done.
inline int reexec_under_umockdev(const char* bench, int argc, char** argv) {
    if (std::getenv("ZELM_BENCH_WRAPPED")) {
        std::fprintf(stderr, "%s: umockdev preload library not active under %s\n", bench, UMOCKDEV_WRAPPER);
        return 1;
    }
    setenv("ZELM_BENCH_WRAPPED", "1", 1);
    std::vector<char*> args;
    std::string wrapper = UMOCKDEV_WRAPPER;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(wrapper.data());
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(wrapper.c_str(), args.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", bench, wrapper.c_str(), std::strerror(errno));
    return 1;
}

// kB of a "Vm..." line of /proc/self/status; -1 when missing.
inline long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Lets VmHWM start again from the current resident size.
inline bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}
