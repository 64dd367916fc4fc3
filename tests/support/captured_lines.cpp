/*
 * A mutex-guarded list of text lines, and two process-wide instances of it (log and messages) that
 * are made on first use as function-local statics. Plain function callbacks feed each one, so they
 * can be handed to C-style callback slots. print_captured_log works on a copy, so printing never
 * holds the lock.
 */
#include "support/captured_lines.h"

#include <cstdio>

void CapturedLines::add(const char* line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

void CapturedLines::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

bool CapturedLines::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> CapturedLines::lines() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can iterate while other threads keep adding lines.
    return lines_;
}

CapturedLines& captured_log() {
    static CapturedLines lines;
    return lines;
}

CapturedLines& captured_messages() {
    static CapturedLines lines;
    return lines;
}

void capture_log(const char* line) { captured_log().add(line); }
void capture_message(const char* line) { captured_messages().add(line); }

void print_captured_log() {
    // No newline is added, so each line prints exactly as it was captured.
    for (const auto& line : captured_log().lines()) std::fprintf(stderr, "  log: %s", line.c_str());
}
