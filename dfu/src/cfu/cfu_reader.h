// The input-report reader of a CFU update: a thread that reads the device's
// input reports and queues a copy of each for the updating thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/hid.h"
#include "system/system.h"

class CfuReportReader {
public:
    enum class Wait { report, timeout, reader_ended };

    // Starts ReadThread on `device`, reading reports of up to
    // `input_report_length` bytes. Throws std::system_error when the thread
    // cannot be started. `device` must outlive the reader.
    CfuReportReader(const zelm::hid::Device& device, size_t input_report_length);
    // Sets the stop flag and joins the thread.
    ~CfuReportReader();
    CfuReportReader(const CfuReportReader&) = delete;
    CfuReportReader& operator=(const CfuReportReader&) = delete;

    // Takes the oldest queued report. Waits while the reader is running and
    // `deadline` (process clock) has not passed; the deadline is checked
    // only after each completed read call of the reader (each starts with a
    // read), so a report the device already holds is taken before a timeout.
    Wait next_report(std::vector<uint8_t>& report, const zelm::sys::Deadline& deadline);

    // Reader threads whose body is running, in the whole process.
    static int running_threads();

private:
    void ReadThread();

    const zelm::hid::Device& device_;
    const size_t length_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> reports_;
    uint64_t attempts_ = 0;
    bool ended_ = false;
    std::thread thread_;  // last: started once everything above exists
};
