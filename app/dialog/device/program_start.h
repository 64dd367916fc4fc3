// The real starter of outside programs behind DialogEnvironment::start_program.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

// Starts program with args (never through a shell). With wait, returns when
// it has ended or *stop reads true (it then keeps running); *exit_code gets
// its exit status when it ended. False when it cannot be started. With
// `refused` given, it is started only through zelm::process::spawn_checked,
// and *refused says why the checks refused it (empty when they did not).
bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args, bool wait,
                  const std::atomic<bool>* stop, int* exit_code, std::string* refused = nullptr);

}  // namespace tarnwick
