// A main dialog on the headless view, with virtual time, a temporary
// program folder and a recorder in place of started programs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/kestrun_dlg.h"
#include "start/command_line.h"
#include "support/scoped_runtime_dir.h"
#include "system/system.h"
#include "ui/view.h"

namespace tarnwick {

struct StartedProgram {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// Waits in real time, up to a bound, for a condition that another thread
// makes true.
inline bool WaitFor(const std::function<bool()>& condition, int bound_ms = 10000) {
    for (int waited = 0; waited < bound_ms; waited += 2) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

inline bool HasCall(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

inline size_t CountCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Index of the first call starting with prefix at or after from; -1 when none.
inline long FindCall(const std::vector<std::string>& calls, const std::string& prefix, long from = 0) {
    for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < calls.size(); ++i) {
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
}

class DialogFixture : public ::testing::Test {
protected:
    // The private folder is pointed through its hook, not $XDG_RUNTIME_DIR:
    // threads of a simulated bus may be reading the environment.
    DialogFixture()
        : folder_(std::filesystem::temp_directory_path() /
                  ("tarnwick_dlg_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // The single-instance lock and windows of this test's own, in a
        // folder short enough for socket addresses.
        std::string runtime = (std::filesystem::temp_directory_path() / "tw_dlg_XXXXXX").string();
        if (::mkdtemp(runtime.data())) runtime_ = runtime;
        runtime_dir_.emplace(runtime_);
    }
    ~DialogFixture() override {
        std::error_code ignored;
        if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
    }
    void SetUp() override {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        dlg_.reset();
        std::filesystem::remove_all(folder_);
    }

    DialogEnvironment Environment() {
        DialogEnvironment env;
        env.program_folder = folder_;
        env.start_program = [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool, const std::atomic<bool>*, int* exit_code, std::string*) {
            std::lock_guard guard(started_lock_);
            started_.push_back({program, args});
            if (exit_code) *exit_code = 0;
            return true;
        };
        return env;
    }

    // Makes the dialog with the command line's words applied.
    CKestrunDlg& Make(std::vector<std::string> args = {}, DialogEnvironment env = {}) {
        if (env.program_folder.empty()) env = Environment();
        dlg_ = std::make_unique<CKestrunDlg>(shared_, std::move(env));
        CCommandLineInfoEx info;
        ParseCommandLine(args, info);
        CommandLineTargets targets;
        ApplyCommandLineWords(info, targets);
        dlg_->ApplyCommandLine(targets);
        return *dlg_;
    }

    // Runs the dialog modally on this thread while driver runs on another;
    // returns the end code.
    int Run(std::function<void()> driver = {}) {
        std::thread t;
        if (driver) t = std::thread(std::move(driver));
        int code = dlg_->DoModal(view_);
        if (t.joinable()) t.join();
        return code;
    }

    // Waits until the window run is in its loop (the window shown) and the
    // worker has run what the start-up queued (the scan's follow-up
    // actions), idle with current action 0.
    bool WaitShown() {
        if (!WaitFor([this] { return HasCall(view_.calls(), "on_window_pos_changing show=1"); }))
            return false;
        // The worker may have taken an action and not yet marked it current:
        // settled is idle twice, a few passes of the worker apart.
        for (int tries = 0; tries < 100; ++tries) {
            if (!WaitFor([this] { return dlg_->Queue().Empty() && dlg_->IsReady(); })) return false;
            if (dlg_->Queue().CurrentAction() != kActionNone) dlg_->PostAction(kActionNone);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (dlg_->Queue().Empty() && dlg_->IsReady() && dlg_->Queue().CurrentAction() == kActionNone)
                return true;
        }
        return false;
    }

    // Runs fn on the UI thread and waits for it.
    void OnUi(std::function<void()> fn) {
        std::atomic<bool> done{false};
        view_.post([&] {
            fn();
            done = true;
        });
        ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    }

    std::vector<StartedProgram> Started() {
        std::lock_guard guard(started_lock_);
        return started_;
    }

    zelm::sys::ScopedClock clock_{std::make_shared<zelm::sys::ManualClock>()};
    std::filesystem::path folder_;
    std::filesystem::path runtime_;  // the runtime folder of the private folder
    std::optional<zelm::test::ScopedRuntimeDir> runtime_dir_;
    DialogShared shared_;
    zelm::ui::HeadlessView view_;
    std::unique_ptr<CKestrunDlg> dlg_;
    std::mutex started_lock_;
    std::vector<StartedProgram> started_;
};

}  // namespace tarnwick
