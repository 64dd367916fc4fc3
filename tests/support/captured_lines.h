// Lines the library hands to a callback, kept for the test to check.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CapturedLines {
public:
    void add(const char* line);
    void clear();
    // True when some line holds text.
    bool contains(const std::string& text) const;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The process's log and message lines, and the callbacks that fill them
// (for DFU_Handle's log and message callbacks and the global log sink).
CapturedLines& captured_log();
CapturedLines& captured_messages();
void capture_log(const char* line);
void capture_message(const char* line);

// Each log line on stderr as "  log: <line>", for a test that failed.
void print_captured_log();
