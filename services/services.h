// The tool services: single instance and the hidden instance window, the
// program's own version texts, the domain check with its ICMP pinger, and
// the version check and updater.
//
// Declarations grouped by subject; definitions in one folder per subject
// (services/instance, services/version, services/domain, services/updater).
// Text is UTF-8. Everything here runs on the dialog's thread unless a
// declaration says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance.h"
#include "net/net.h"
#include "process/process.h"
#include "system/unique_fd.h"
#include "version/version.h"

// ============================================================================
// Service state and the dialog's side
// ============================================================================

enum class MessageBoxIcon { Information, Warning, Error };

// What the instance window asks of the main dialog. The dialog implements it
// and hands it to CheckSingleInstance; all calls come on the dialog's thread.
class InstanceHost {
public:
    virtual ~InstanceHost() = default;
    // Brings the main window to the front and restores it from a minimised
    // state (SetForegroundWindow + ShowWindow(SW_RESTORE) in its place).
    virtual void ActivateMainWindow() = 0;
    // A message box; owned_by_main: modal to the main window, else without
    // an owner. May return before the user closes it.
    virtual void ShowMessageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon,
                                bool owned_by_main) = 0;
    // Ends the dialog's run; the tool exits with this code (command 7: 888,
    // which leaves the process as 255 with 888 in the log, as every code
    // outside 0..255 does).
    virtual void QuitApplication(int code) = 0;
};

// One entry of the instance list (command 6).
struct InstanceListEntry {
    uint32_t window = 0;
    uint32_t value = 0;
    friend bool operator==(const InstanceListEntry&, const InstanceListEntry&) = default;
};

// The tool services' one record.
struct ServiceState {
    // Handle of the hidden window (0 until created): the number under which
    // other processes address it (platform/instance handle names).
    uint32_t hidden_window = 0;
    InstanceHost* main_window = nullptr;
    std::vector<InstanceListEntry> instance_list;
    // The program's module handle: the low 32 bits of its load address.
    uint32_t module_handle = 0;
    // The application GUID in registry form (38 characters, braces,
    // upper-case hex): lock name, window class name and title at once.
    std::string name;
    // The sender name of the latest master record.
    std::string sender_name;
    // The info-file path of the latest WriteUpdaterXml.
    std::filesystem::path updater_info_path;
    // The locks on that write's temp files, held until LaunchUpdater hands
    // them to the updater it starts for them, or until the next write.
    std::vector<zelm::sys::UniqueFd> updater_file_locks;
    // The machine identity text (GetMachineIdentity).
    std::string identity;
    // The versioning tool and the updater, once started.
    zelm::process::Child versioning_tool;
    zelm::process::Child updater;

    // The single-instance lock, when this copy holds it.
    zelm::instance::InstanceLock lock;
    // The hidden window at its handle name, and at its class name in the copy
    // that holds the lock.
    zelm::instance::WindowSocket window;
    zelm::instance::WindowSocket class_window;
    // Why no private folder could be made (CheckSingleInstance; empty when
    // one was found): the line written to the debug output, naming the
    // variables to set.
    std::string no_private_folder;
};

// The process's record (the one CheckSingleInstance publishes).
ServiceState& TheServiceState();

// Clears the handles, the name texts, the module handle and the lists, and
// closes the lock and the windows; returns the record.
ServiceState& ResetServiceState(ServiceState& state);

// How the process ends when the instance window says so (WM_CLOSE, or a
// second instance): by default standard output and error are flushed, the
// paths of the process's windows are removed (remove_own_windows) and the
// process ends at once with the code (a code outside 0..255 exits with 255
// after a debug line with the full code). Tests install a recorder; returns
// the previous handler.
using ProcessExit = std::function<void(int code)>;
ProcessExit SetProcessExit(ProcessExit exit);

// Opens a link of command 5 in the user's browser; true when started. The
// default runs /usr/bin/xdg-open with the link as its one argument. Only
// http and https links ever reach it. Returns the previous opener.
using LinkOpener = std::function<bool(const std::string& link)>;
LinkOpener SetLinkOpener(LinkOpener opener);

// ============================================================================
// Single instance and the hidden window
// ============================================================================

inline constexpr const char* kApplicationGuid = "{F272429E-A7CE-4D19-B4B8-80D46DDEA05A}";
inline constexpr int kInstanceExitCode = 888;
// The instance list keeps at most this many pairs; later ones are ignored.
inline constexpr size_t kInstanceListCap = 256;

// True when the hidden window exists (also when it existed before); false
// for a GUID that is not 38 characters of registry form, when no private
// folder can be made, when the window cannot be created, or when this copy
// was refused as a second instance.
// Every copy tries the single-instance lock in this user's private folder
// (platform/instance); the copy that takes it binds the class name. A copy
// is refused when only_one is set, Shift is not held and the lock is held by
// another copy or cannot be taken (logged with its reason: another copy may
// run): the class window is activated and this process ends with 888
// through the process-exit handler, also when its own window cannot be
// created (false only when that handler returns).
// When no private folder can be made at all, nothing is bound, no copy is
// taken to run: the reason, naming the variables to set, goes to the debug
// output and to state.no_private_folder, and false is returned; the caller
// decides how the run ends.
bool CheckSingleInstance(ServiceState& state, InstanceHost* main_window, std::string_view guid,
                         bool only_one);

// The hidden window's procedure: WM_ACTIVATE, WM_CLOSE and WM_COPYDATA as
// records of the master protocol; every other message is ignored.
void InstanceWndProc(ServiceState& state, const zelm::instance::WindowMessage& message);

// Handles every message waiting at the hidden window, without blocking; the
// dialog calls it when a descriptor of InstanceWindowFds is readable.
// Returns how many were handled.
size_t PumpInstanceWindow(ServiceState& state);
// The descriptors to watch (one or two; none before CheckSingleInstance).
std::vector<int> InstanceWindowFds(const ServiceState& state);

// Adds the pair unless it is listed already or the list holds
// kInstanceListCap pairs.
void WalkInstanceList(ServiceState& state, uint32_t window, uint32_t value);

// ============================================================================
// The program's version texts
// ============================================================================

// Where the version texts come from: the program's version record, and the
// user's default language id for a record without Translation (no such
// setting exists here: US English, 0x0409).
struct FileVersionSource {
    std::function<std::optional<zelm::version::VersionInfo>()> read;
    uint16_t user_language = 0x0409;
};
// Installs a source (an empty `read` restores the running program's own
// record) and empties the caches; returns the previous source.
FileVersionSource SetFileVersionSource(FileVersionSource source);
// Empties the three caches (done at exit).
void ResetFileVersionCaches();

// The named value of the program's version record; empty when missing.
std::string GetFileVersionString(std::string_view name);
// FileVersion, read once and then cached (an empty text is not cached).
std::string GetFileVersion();
// ProductVersion rewritten as a decimal-like number (NormalizeVersionString
// with ".", else with ","), read once and then cached; both functions share
// one cache.
std::string GetProductVersion();
std::string GetProductVersionOfFile();
// A copy in which the first separator stays and every later one is removed;
// a separator at the end is cut off; a text without it comes back as it is.
std::string NormalizeVersionString(char separator, std::string_view text);
// printf-style formatting, at most 255 characters.
std::string FormatWBuffer256(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ============================================================================
// Domain check and ICMP ping
// ============================================================================

// The machine's names, the resolver and the intranet ping, replaceable as a
// whole for tests. Empty members use the real ones (platform/net, and
// icmp_ping_host of a fresh pinger).
struct IcmpReply;
struct DomainEnvironment {
    std::function<std::optional<std::string>()> dns_domain;
    std::function<zelm::net::Resolve(const std::string& name)> resolve;
    std::function<bool(IcmpReply& reply)> ping_intranet_host;
};
DomainEnvironment SetDomainEnvironment(DomainEnvironment environment);

// The maker's network: two DNS domain names (the longer first) and an
// intranet host. Placeholders of this build.
inline constexpr const char* kIntranetDomains[2] = {"corp.tarnwick.example", "tarnwick.example"};
inline constexpr const char* kIntranetHost = "192.0.2.10";

// True when CheckDomainHost succeeds for the first domain name or, failing
// that, for the second.
bool CheckDomain();
// 0 when the machine's DNS domain is exactly `name`, the name resolves and
// the intranet host answers an echo within 500 ms; 1 on any failure.
int CheckDomainHost(const std::string& name);

// What an answered echo tells.
struct IcmpReply {
    uint16_t sequence = 0;
    uint32_t round_trip_ms = 0;
    uint32_t data_bytes = 0;  // echoed bytes behind the time stamp
    uint32_t ip_value = 0;    // IP header bytes 8..11, TTL in the low byte
};

// One pinger per check.
struct IcmpPinger {
    zelm::net::IcmpSocket socket;
    uint16_t identifier = 0;  // low 16 bits of the process id
    std::array<uint8_t, 44> buffer{};
    bool ready = false;
};

// Opens the socket (raw, else the unprivileged datagram kind); on failure a
// line goes to standard error and the pinger stays not ready.
void icmp_ping_init(IcmpPinger& pinger);
// Pings kIntranetHost (or `host`): 1 answered, 0 not.
int icmp_ping_host(IcmpPinger& pinger, IcmpReply* reply, const char* host = kIntranetHost);
// One echo to an IPv4 address (network byte order): 1 when answered (or
// sent, with no reply record), 0 when not within 500 ms.
int icmp_ping_exchange(IcmpPinger& pinger, uint32_t address, IcmpReply* reply);
// Milliseconds of the process-wide clock, 32-bit.
uint32_t icmp_ping_time();

// The echo request of the table (44 bytes, checksummed).
std::array<uint8_t, 44> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t time_ms);
// Checks one received packet: with the IP header first (raw socket) or
// without it (datagram socket; ip_value then holds the TTL given, protocol
// 1 in the second byte). nullopt for a short, malformed, foreign or
// unexpected packet.
std::optional<IcmpReply> ParseEchoReply(std::span<const uint8_t> packet, bool with_ip_header,
                                        uint16_t identifier, uint16_t sequence, uint32_t receive_time_ms,
                                        uint8_t ttl = 0);
// RFC 1071 Internet checksum.
uint16_t InternetChecksum(std::span<const uint8_t> bytes);

// ============================================================================
// Version check and updater
// ============================================================================

// The outside programs and the maker's locations; placeholders of this
// build, replaceable for tests.
struct UpdaterConfig {
    std::filesystem::path versioning_tool = "/mnt/tarnwick-share/tools/QVIT_ToolVersioning_v3.exe";
    std::string info_url_format = "https://updates.tarnwick.example/tool/%s.dat";
    // The enciphered updater image; the default reads the program's
    // RT_RCDATA "UPDATER" resource. nullopt or empty: no updater here (the
    // delivered tool embeds none).
    std::function<std::optional<std::vector<uint8_t>>()> embedded_updater;
    // The pause after starting the updater.
    uint32_t launch_pause_ms = 1000;
    // Where WriteUpdaterXml puts a file that does not go to the temp folder;
    // empty: beside the program.
    std::filesystem::path info_folder;
};
UpdaterConfig SetUpdaterConfig(UpdaterConfig config);

// The adapter address and the six computer names that the identity text
// joins; replaceable for tests (empty members use platform/net).
struct IdentitySource {
    std::function<std::array<std::string, 6>()> computer_names;
    std::function<std::optional<std::array<uint8_t, 6>>()> first_adapter_mac;
};
IdentitySource SetIdentitySource(IdentitySource source);

// Fills state.identity.
void GetMachineIdentity(ServiceState& state);

enum class VersioningOutcome { Started, OutsideDomain, ToolNotFound, StartFailed };
// The start-up version check: inside the maker's network, starts the
// versioning tool with "/guid <GUID> /info <identity>" (kept in
// state.versioning_tool). A tool that zelm::process::check_program refuses
// is not started (StartFailed; the reason goes to the debug output).
VersioningOutcome RunToolVersioning(ServiceState& state);

// Writes the enciphered update-information file (and with plain_copy its
// deciphered ".txt" copy): in a private temp name "<GUID>-XXXXXX.dat" when
// use_temp, held locked from its making (state.updater_file_locks), in the
// folder LaunchUpdater makes its folder in, else beside the program,
// "<GUID>.dat". True when the ".dat" file was written
// in full; its path goes to *path_out (when given) and to
// state.updater_info_path.
bool WriteUpdaterXml(ServiceState& state, bool use_temp, bool plain_copy, std::filesystem::path* path_out);
// The XML text of the updater's input file, values escaped.
std::string BuildUpdaterXml(const ServiceState& state);
// The info-file bytes before enciphering: r, "enCrypt_v2", 0, the length,
// the text, 0xFF up to a multiple of 16.
std::vector<uint8_t> BuildInfoFileLayout(std::string_view text, uint8_t r);

// Index of "enCr" within the first 256 bytes, or -1.
int FindEncryptMarker(std::span<const uint8_t> bytes);
// Enciphers `length` bytes (a multiple of 16, at most the buffer) and
// writes them; false when the length is wrong or the file cannot be written
// in full (a partial file is removed).
bool EncryptInfoFile(std::span<const uint8_t> buffer, size_t length, const std::filesystem::path& output);
// Reads the whole input, pads it with zeros to a multiple of 16, deciphers
// it and writes it in text mode (each LF written as CR LF); false on a
// read or write failure.
bool DecryptInfoFile(const std::filesystem::path& input, const std::filesystem::path& output);
// The deciphered updater image; nullopt when the program carries none (or
// its length is no multiple of 16).
std::optional<std::vector<uint8_t>> ExtractEmbeddedUpdater();

enum class LaunchOutcome { Started, NoUpdater, WriteFailed, StartFailed };
// Writes the updater into a private folder as upd.exe and starts it with
// "-f<info file>" (kept in state.updater). The folder (0700) is made in the
// temp folder when no other account can rename what is made there (the
// checks of zelm::process::check_folder), else in this user's private
// folder; the updater is started through zelm::process::spawn_checked
// (refused: StartFailed, the reason in the debug output). Nothing is started
// when the program carries no updater or the file could not be written. The
// folder is locked from its making; the started updater inherits that lock,
// and the locks of the info file when it is the latest WriteUpdaterXml's,
// and holds them until it ends (this process lets go of them).
LaunchOutcome LaunchUpdater(ServiceState& state, const std::filesystem::path& info_file);
// Removes from the temp folder and from the private folder what ended
// updaters left: the private folders of LaunchUpdater (with upd.exe) and
// this application's info files "<state.name>-XXXXXX.dat" of
// WriteUpdaterXml (and their ".txt" copies) that no process holds locked and that are not empty (an empty one
// may be a copy's just before its lock). Only entries of these names owned by this user; a link is never
// followed. Runs only in the copy that holds the single instance (state.lock); elsewhere it removes nothing.
// Returns how many entries went.
size_t RemoveUpdaterLeftovers(const ServiceState& state);
