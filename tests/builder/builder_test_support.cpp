/*
 * File helpers and the folder fixture behind the builder tests. read_file and write_file move
 * whole files as bytes. run_program starts a program with one argument, a path under the folder's
 * files directory, and returns its exit code and what it wrote there. ProgramFolderTest::SetUp
 * lays out program, temp and files in the fixture's folder, and leftovers lists anything else
 * found there later.
 */
#include "builder_test_support.h"

#include <unistd.h>

#include <fstream>

#include "process/process.h"

namespace builder_test {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, since the failed stream gives an empty
    // iterator range.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

RunResult run_program(const fs::path& program) {
    RunResult result;
    const fs::path output = program.parent_path() / "files" / "output.txt";
    zelm::process::Child child = zelm::process::spawn(program, {output.string()});
    // exit_code stays -1 when the spawn fails or the wait ends some other way; output is then left
    // empty.
    if (!child || child.wait() != zelm::process::WaitOutcome::Exited) return result;
    if (child.status()->exited) result.exit_code = child.status()->code;
    const auto bytes = read_file(output);
    result.output.assign(bytes.begin(), bytes.end());
    // The output file is removed so the next run starts without it.
    fs::remove(output);
    return result;
}

void ProgramFolderTest::SetUp() {
    // An empty path means the fixture's temp folder could not be made.
    ASSERT_FALSE(dir_.empty());
    program_ = dir_ / "tool";
    temp_ = dir_ / "temp";
    fs::create_directory(temp_);
    files_ = dir_ / "files";
    fs::create_directory(files_);
    fs::copy_file(ZELM_BUILDER_TARGET, program_);
    // The bytes as copied, against which tests check that the program was left unchanged.
    original_ = read_file(program_);
}

std::vector<std::string> ProgramFolderTest::leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path() != program_ && e.path() != temp_ && e.path() != files_)
            names.push_back(e.path().filename().string());
    // Entries of temp carry a "temp/" prefix, so a file x left there shows as "temp/x"; the files
    // folder is never listed.
    for (const auto& e : fs::directory_iterator(temp_))
        names.push_back("temp/" + e.path().filename().string());
    return names;
}

}  // namespace builder_test
