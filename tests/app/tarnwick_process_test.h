// What the tests of whole tarnwick processes share: a folder of the test's
// own holding a copy of the tool (its settings file beside it) and a private
// runtime folder for its lock and windows, and runs of that copy that must
// end by themselves.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/process.h"

namespace tarnwick_test {

class TarnwickProcessTest : public ::testing::Test {
protected:
    static constexpr uint32_t kWaitMs = 30000;

    // Makes the folder under the temp folder; `prefix` is short, so that
    // the window paths inside it fit a socket address.
    void MakeFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::filesystem::copy_file(TARNWICK, Program());
        std::filesystem::create_directories(Runtime());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
    }
    void RemoveFolder() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path Program() const { return folder_ / "tarnwick"; }
    std::filesystem::path Runtime() const { return folder_ / "run"; }

    // The exit status of a run that must end by itself; -1 when it did not
    // start, -2 when it was killed after kWaitMs.
    int RunToEnd(const std::vector<std::string>& args) {
        zelm::process::Child child = zelm::process::spawn(Program(), args);
        if (!child) return -1;
        if (child.wait({.timeout_ms = kWaitMs}) != zelm::process::WaitOutcome::Exited) {
            child.send_signal(SIGKILL);
            child.wait();
            return -2;
        }
        return child.status()->value();
    }

    std::filesystem::path folder_;
};

}  // namespace tarnwick_test
