// The tool's settings: every key of the sections SETTING, CONFIG, DEBUG,
// DEVICE and MASTER of the settings file, the four option bytes that hold
// the on/off settings next to the command line's requests, and the device
// set.
//
// Members carry the keys' names. Text is UTF-8; paths are filesystem paths.
// The loaders are in config_loader.h; the table of keys in config_schema.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick {

// --- Option bytes -----------------------------------------------------------

// The dialog's four option bytes. The command line sets the job bits
// (JobFlags, RunFlags bits 0, 3, 7, ExtraFlags bits 4, 5); the other bits are
// settings.
enum class OptionByte : uint8_t { JobFlags, RunFlags, CheckFlags, ExtraFlags };

struct OptionFlag {
    OptionByte byte;
    uint8_t bit;
    constexpr uint8_t mask() const { return static_cast<uint8_t>(1u << bit); }
};

namespace option {
// JobFlags
inline constexpr OptionFlag DownloadJob{OptionByte::JobFlags, 0};  // the download request (AutoDL)
inline constexpr OptionFlag DumpJob{OptionByte::JobFlags, 1};
inline constexpr OptionFlag EraseJob{OptionByte::JobFlags, 2};
inline constexpr OptionFlag DetachJob{OptionByte::JobFlags, 3};
inline constexpr OptionFlag QueryAppVersion{OptionByte::JobFlags, 4};
inline constexpr OptionFlag QueryDevVersion{OptionByte::JobFlags, 5};
inline constexpr OptionFlag QueryBinVersion{OptionByte::JobFlags, 6};
inline constexpr OptionFlag CommandLineMode{OptionByte::JobFlags, 7};
// RunFlags
inline constexpr OptionFlag Force{OptionByte::RunFlags, 0};
inline constexpr OptionFlag OutputResult{OptionByte::RunFlags, 1};
inline constexpr OptionFlag AutoClose{OptionByte::RunFlags, 2};
inline constexpr OptionFlag HiddenMode{OptionByte::RunFlags, 3};
inline constexpr OptionFlag NGAutoClose{OptionByte::RunFlags, 4};
inline constexpr OptionFlag SkipReset{OptionByte::RunFlags, 5};
inline constexpr OptionFlag WholeEraseToDL{OptionByte::RunFlags, 6};
inline constexpr OptionFlag QueryCheckDevAndBin{OptionByte::RunFlags, 7};
// CheckFlags
inline constexpr OptionFlag FindDeviceInSet{OptionByte::CheckFlags, 0};
inline constexpr OptionFlag ShowSub{OptionByte::CheckFlags, 1};
inline constexpr OptionFlag MasterMode{OptionByte::CheckFlags, 2};
inline constexpr OptionFlag ShowHash{OptionByte::CheckFlags, 3};
inline constexpr OptionFlag CheckFWStatus{OptionByte::CheckFlags, 4};
inline constexpr OptionFlag BypassFile{OptionByte::CheckFlags, 5};
inline constexpr OptionFlag AnyBinary{OptionByte::CheckFlags, 6};
inline constexpr OptionFlag SkipSameFW{OptionByte::CheckFlags, 7};
// ExtraFlags
inline constexpr OptionFlag SetMatched{OptionByte::ExtraFlags, 0};  // set by the scan
inline constexpr OptionFlag NoMixCode{OptionByte::ExtraFlags, 1};
inline constexpr OptionFlag ScanLoadedFW{OptionByte::ExtraFlags, 2};
inline constexpr OptionFlag SaveHash{OptionByte::ExtraFlags, 3};
inline constexpr OptionFlag DumpAllJob{OptionByte::ExtraFlags, 4};
inline constexpr OptionFlag Erase57Job{OptionByte::ExtraFlags, 5};
inline constexpr OptionFlag ShowSub2{OptionByte::ExtraFlags, 6};
}  // namespace option

// The four bytes, shared by the interface, worker and operation threads:
// each byte is atomic, each bit change a single atomic read-modify-write.
class OptionBytes {
public:
    OptionBytes() = default;
    OptionBytes(const OptionBytes& other) { *this = other; }
    OptionBytes& operator=(const OptionBytes& other) {
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i].store(other.bytes_[i].load());
        return *this;
    }

    bool test(OptionFlag f) const { return (byte(f.byte) & f.mask()) != 0; }
    void set(OptionFlag f, bool on) {
        auto& b = bytes_[static_cast<size_t>(f.byte)];
        if (on)
            b.fetch_or(f.mask());
        else
            b.fetch_and(static_cast<uint8_t>(~f.mask()));
    }
    uint8_t byte(OptionByte which) const { return bytes_[static_cast<size_t>(which)].load(); }
    void set_byte(OptionByte which, uint8_t value) { bytes_[static_cast<size_t>(which)].store(value); }

private:
    std::array<std::atomic<uint8_t>, 4> bytes_{};
};

// An atomic value that copies by value (so Settings stays copyable).
template <class T>
class CopyableAtomic {
public:
    CopyableAtomic(T v = T{}) : value_(v) {}  // NOLINT: converts like the plain value
    CopyableAtomic(const CopyableAtomic& other) : value_(other.load()) {}
    CopyableAtomic& operator=(const CopyableAtomic& other) {
        value_.store(other.load());
        return *this;
    }
    CopyableAtomic& operator=(T v) {
        value_.store(v);
        return *this;
    }
    T load() const { return value_.load(); }
    operator T() const { return load(); }  // NOLINT

private:
    std::atomic<T> value_;
};

// --- Device set -------------------------------------------------------------

inline constexpr size_t kDeviceSetSize = 200;

// One record of [DEVICE]: the ids a device shows (low 16 bits count), the
// firmware for it, and the ids it shows once that firmware is in it.
struct DeviceSetEntry {
    uint32_t VID = 0;
    uint32_t PID = 0;
    uint32_t BCD = 0;
    std::filesystem::path FirmwarePath;
    uint16_t NEW_VID = 0;
    uint16_t NEW_PID = 0;
    uint16_t NEW_BCD = 0;
};

// --- Settings ---------------------------------------------------------------

// Bits the settings OR into the DFU_Handle options word.
inline constexpr uint32_t kHandleOptionAnyDevice = 0x1;   // AnyDevice
inline constexpr uint32_t kHandleOptionBypassFile = 0x3;  // BypassFile

// Field lengths of the original fixed buffers, terminator excluded: longer
// values are cut to them (in characters; ChangeProductString in bytes).
// Paths of the settings are taken whole: a cut path names another file.
inline constexpr size_t kPathChars = 259;
inline constexpr size_t kSourcePathChars = 4095;
inline constexpr size_t kProductStringBytes = 31;

struct Settings {
    // On/off settings and the command line's requests (option:: bits).
    OptionBytes Flags;

    // [SETTING]
    std::filesystem::path FirmwarePath;  // bin (or the command line's file)
    std::string FirmwareFileName;        // the name shown in the file box
    uint8_t FlashSize = 0;               // Mbit
    uint8_t ReworkManufacturer = 0;
    uint8_t ReworkSerialNumber = 0;
    bool CheckUpdate = false;
    uint8_t DebugLog = 0;
    std::filesystem::path Workspace;  // absolute once loaded
    uint8_t Delay = 0;
    std::filesystem::path PreRun;
    std::filesystem::path PostRun;
    bool FailRetry = false;
    CopyableAtomic<uint16_t> RetryTimes;  // read by the download thread
    bool DontAllowDowngrade = false;
    uint16_t SensorType = 0;  // 0xFF = no sensor check
    uint8_t FIXFM25W04 = 0;
    int32_t AutoScanInDelay = 0;   // ms
    int32_t AutoScanOutDelay = 0;  // ms
    int32_t ScanDelay = 0;
    bool ReversedWP = false;
    std::string ChangeProductString;  // at most kProductStringBytes
    bool AttachConsole = false;
    bool AnyDevice = false;

    // [CONFIG]
    bool ClearSN_Data = false;
    bool ClearCalibration_Data = false;
    bool ClearAllCalibration_Data = false;
    bool ClearFixPattern_Data = false;
    bool ClearAf_Data = false;
    std::filesystem::path UpdateSNTool;
    bool UpdateManufacturer = false;
    bool UpdateSerialnumber = false;
    bool HasSNTool = false;  // UpdateSNTool is not empty

    // [DEBUG]
    uint8_t Erase = 0;
    uint8_t Detach = 0;
    uint8_t Upload = 0;
    uint8_t Rescue = 0;  // the "Rescue Damaged FW" button; no key sets it
    bool LogToFile = false;

    // [MASTER]
    bool AllowDowngrade = false;
    std::filesystem::path SourcePath;

    // [DEVICE]
    uint8_t DeviceSetCount = 0;
    uint8_t DeviceSetLoaded = 0;  // records read from a file (LoadConfig)
    std::array<DeviceSetEntry, kDeviceSetSize> DeviceSet{};

    // Not keys: set while loading.
    bool AdvanceMode = false;          // by the domain check
    bool CommandLineDownload = false;  // a download was requested before LoadConfig

    bool Has(OptionFlag f) const { return Flags.test(f); }
    void Set(OptionFlag f, bool on) { Flags.set(f, on); }
};

// Defaults of InitDefaultConfig (everything else stays as constructed).
inline constexpr uint8_t kDefaultFlashSize = 8;
inline constexpr uint8_t kDefaultDelay = 3;
inline constexpr int32_t kDefaultScanInOutDelay = 200;
inline constexpr uint16_t kDefaultRetryTimes = 3;
inline constexpr uint16_t kNoSensorCheck = 0xFF;

// Sets the built-in defaults: ScanLoadedFW and ShowHash on, FlashSize 8,
// ClearAllCalibration_Data 1, Delay 3, AutoScanInDelay and AutoScanOutDelay
// 200, ScanDelay 0. Touches nothing else.
void InitDefaultConfig(Settings& settings);

}  // namespace tarnwick
