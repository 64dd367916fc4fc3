#include "builder_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace builder_test {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

RunResult run_program(const fs::path& program) {
    RunResult result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned == 0) {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    ::close(pipe_fds[0]);
    return result;
}

void ProgramFolderTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "zelm_builder_XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
    program_ = dir_ / "tool";
    temp_ = dir_ / "temp";
    fs::create_directory(temp_);
    files_ = dir_ / "files";
    fs::create_directory(files_);
    fs::copy_file(ZELM_BUILDER_TARGET, program_);
    original_ = read_file(program_);
}

void ProgramFolderTest::TearDown() { fs::remove_all(dir_); }

std::vector<std::string> ProgramFolderTest::leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path() != program_ && e.path() != temp_ && e.path() != files_) names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(temp_)) names.push_back("temp/" + e.path().filename().string());
    return names;
}

}  // namespace builder_test
