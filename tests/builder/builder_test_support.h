// What the builder's tests share: a folder of their own holding a copy of a
// built program that carries the delivered resources, and running programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace builder_test {

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);

struct RunResult {
    int exit_code = -1;  // -1: did not exit normally
    std::string output;
};
// Runs the target program (or a copy of it) in the test's folder and
// collects what it writes.
RunResult run_program(const std::filesystem::path& program);

// Sets a file size limit for one scope, so that writes beyond it fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// A fresh folder per test with `program` (a copy of the target program),
// `temp` (the temp folder that the builder uses) and `files` (the test's
// own input files); removed afterwards.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Names in the folder and in temp besides the program and the files.
    std::vector<std::string> leftovers() const;

    zelm::test::TempFolder folder_{"zelm_builder"};
    const std::filesystem::path dir_ = folder_.path();
    std::filesystem::path program_;
    std::filesystem::path temp_;
    std::filesystem::path files_;
    std::vector<uint8_t> original_;  // the program's bytes as copied
};

}  // namespace builder_test
