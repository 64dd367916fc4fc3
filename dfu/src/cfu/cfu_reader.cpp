#include "cfu/cfu_reader.h"

#include <cstdio>
#include <new>

#include "utilities.h"

namespace {
// One read call of the reader waits at most this long; it sees the stop flag
// within a millisecond.
constexpr uint32_t kReadSliceMs = 20;

std::atomic<int> running{0};
}  // namespace

int CfuReportReader::running_threads() { return running.load(); }

CfuReportReader::CfuReportReader(const zelm::hid::Device& device, size_t input_report_length)
    : device_(device), length_(input_report_length), thread_([this] { ReadThread(); }) {}

CfuReportReader::~CfuReportReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CfuReportReader::ReadThread() {
    ++running;
    try {
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(length_);
        } catch (const std::bad_alloc&) {
            std::printf("Failed to allocate read buffer\n");
            std::fflush(stdout);
            stop_ = true;
        }
        if (!stop_) {
            std::printf("InputReportByteLength: %d\n", static_cast<int>(length_));
            std::fflush(stdout);
        }
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || requested_ != attempts_; });
                if (stop_) break;
            }
            const auto r = device_.read_input_report(buffer, kReadSliceMs, &stop_);
            if (r.status == zelm::hid::ReadStatus::error) {
                // A failing read (the device is gone) does not get better: end,
                // so the waiting side fails at once instead of at its timeout.
                DebugPrintf("ReadFile failed %d\n", r.error);
                break;
            }
            std::lock_guard lock(mutex_);
            if (r.status == zelm::hid::ReadStatus::ok)
                reports_.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.length));
            ++attempts_;
            changed_.notify_all();
        }
    } catch (...) {
        // A report that cannot be kept (no memory) ends the reader; the
        // waiting side then fails at once.
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
    --running;
}

CfuReportReader::Wait CfuReportReader::next_report(std::vector<uint8_t>& report,
                                                   const zelm::sys::Deadline& deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!reports_.empty()) {
            report = std::move(reports_.front());
            reports_.pop_front();
            return Wait::report;
        }
        if (ended_) return Wait::reader_ended;
        if (deadline.expired()) return Wait::timeout;
        // One more read call; it completes within one read slice, or the
        // reader ends.
        const uint64_t seen = attempts_;
        requested_ = attempts_ + 1;
        changed_.notify_all();
        changed_.wait(lock, [&] { return attempts_ != seen || ended_ || !reports_.empty(); });
    }
}
