// The input-report reader of a CFU update: a thread that reads the device's
// input reports and queues a copy of each for the updating thread.
//
// The reader reads when the updating thread waits for a report, one read
// call (at most one read slice of the process clock) per request; the
// kernel keeps the reports that come meanwhile. So the process clock
// advances only while someone waits, and a wait's deadline is measured in
// the reader's own read slices, whatever the threads' scheduling.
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

    // Takes the oldest queued report. Otherwise asks the reader for one read
    // call at a time while the reader is running and `deadline` (process
    // clock) has not passed; the deadline is checked after each completed
    // read call (each starts with a read), so a report the device already
    // holds is taken before a timeout.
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
    uint64_t requested_ = 0;  // read calls asked for
    uint64_t attempts_ = 0;   // read calls completed
    bool ended_ = false;
    std::thread thread_;  // last: started once everything above exists
};
