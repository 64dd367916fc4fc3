/*
 * Writes the updater's input XML into an info file. The XML is built from this program's version
 * strings and the service name, placed in a layout with a 16-byte header padded to a multiple of
 * 16, and passed to EncryptInfoFile. It can be decrypted again into a plain .txt copy. The file is
 * either a new locked temp file named after the service name, or "<name>.dat" beside the program
 * or in the configured info folder. The configuration lives in a hook slot that SetUpdaterConfig
 * replaces and CurrentUpdaterConfig reads.
 */
#include <ctime>
#include <random>

#include "process/process.h"
#include "system/hook.h"
#include "system/leftovers.h"
#include "system/system.h"
#include "updater_internal.h"

namespace {

zelm::sys::HookSlot<UpdaterConfig>& config_slot() {
    static zelm::sys::HookSlot<UpdaterConfig> slot;
    return slot;
}

constexpr char kInfoMarker[] = "enCrypt_v2";

// Replaces the five characters that XML reserves in text and attribute values with entities. Every
// other byte, UTF-8 included, is copied unchanged, so the output is never shorter than the input.
std::string escape_xml(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// The format with its first "%s" replaced by the value.
std::string substitute(std::string_view format, std::string_view value) {
    const size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    // Only the first "%s" is replaced: "a/%s/b" with "G1" gives "a/G1/b". A format without "%s"
    // comes back unchanged, and a second "%s" stays literal.
    return std::string(format.substr(0, at)) + std::string(value) + std::string(format.substr(at + 2));
}

std::string element(std::string_view name, std::string_view value) {
    return "<" + std::string(name) + ">" + escape_xml(value) + "</" + std::string(name) + ">\n";
}

// "<GUID><ext>": a new private temp file "<GUID>-XXXXXX<ext>" (in the
// updater's temp folder), locked (the lock goes to `locks`), or beside the
// program.
std::optional<std::filesystem::path> info_path(const std::string& guid, bool use_temp, const char* ext,
                                               std::vector<zelm::sys::UniqueFd>& locks) {
    if (use_temp) {
        const std::string prefix = guid + "-";
        const auto temp = UpdaterTempFolder();
        if (!temp) return std::nullopt;
        // The file is made and locked in one step. Its descriptor moves into `locks`, so the
        // caller decides how long the file stays held.
        auto file = zelm::sys::make_locked_file(*temp, {prefix, 6, ext});
        if (!file) return std::nullopt;
        locks.push_back(std::move(file->fd));
        return file->path;
    }
    const auto folder = CurrentUpdaterConfig().info_folder;
    // Outside the temp folder the name is fixed and reused at every write. For example, "G1.dat"
    // lands in the program folder when no info folder is configured.
    return (folder.empty() ? zelm::sys::executable_dir() : folder) / (guid + ext);
}

}  // namespace

UpdaterConfig SetUpdaterConfig(UpdaterConfig config) { return config_slot().install(std::move(config)); }

UpdaterConfig CurrentUpdaterConfig() { return config_slot().get(); }

std::string BuildUpdaterXml(const ServiceState& state) {
    const std::string original = GetFileVersionString("OriginalFilename");
    const std::string product = GetProductVersion();
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    xml += "<!-- Written by Tarnwick for its updater -->\n";
    xml += "<GUPInput>\n";
    xml += element("Version", GetFileVersion());
    xml += element("ProductVersion", product);
    xml += element("Param", product);
    xml += element("InfoUrl", substitute(CurrentUpdaterConfig().info_url_format, state.name));
    xml += element("SoftwareName", original);
    xml += element("ClassName2Close", original);
    xml += element("CommID", state.name);
    xml += element("SourcePath", zelm::process::self_path().string());
    xml += "<MessageBoxTitle isModal=\"no\">" + escape_xml(original) + " update</MessageBoxTitle>\n";
    xml += element("SilentMode", "yes");
    xml += "</GUPInput>\n ";
    return xml;
}

std::vector<uint8_t> BuildInfoFileLayout(std::string_view text, uint8_t r) {
    const size_t length = text.size();
    // Rounds the 16-byte header plus the text up to a multiple of 16. A 100-byte text gives (100 +
    // 16 + 15) / 16 * 16 = 128 bytes, and the last 12 stay 0xFF.
    const size_t total = (length + 16 + 15) / 16 * 16;
    std::vector<uint8_t> out(total, 0xFF);
    out[0] = r;
    // Header layout: byte 0 is r, bytes 1 to 10 hold the marker without its NUL, byte 11 is zero,
    // and bytes 12 to 15 hold the text length low byte first. The text starts at byte 16.
    std::copy(std::begin(kInfoMarker), std::end(kInfoMarker) - 1, out.begin() + 1);
    out[11] = 0;
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(text.begin(), text.end(), out.begin() + 16);
    return out;
}

bool WriteUpdaterXml(ServiceState& state, bool use_temp, bool plain_copy, std::filesystem::path* path_out) {
    // Without a name there is no file to name, so nothing is written and the state keeps its
    // earlier path and locks.
    if (state.name.empty()) return false;
    std::vector<zelm::sys::UniqueFd> locks;
    const auto dat = info_path(state.name, use_temp, ".dat", locks);
    if (!dat) return false;
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    // Seeded from the current second, r is always in 1..99, and two writes within the same second
    // get the same r.
    const auto r = static_cast<uint8_t>(random() % 99 + 1);
    const auto layout = BuildInfoFileLayout(BuildUpdaterXml(state), r);
    // On failure the locks in the local vector are released on return, and the state is left as it
    // was.
    if (!EncryptInfoFile(layout, layout.size(), *dat)) return false;
    if (plain_copy) {
        // The plain copy is best effort: failing to make or write it does not fail the call. When
        // it is made, its lock joins the .dat lock in `locks`.
        if (const auto txt = info_path(state.name, use_temp, ".txt", locks)) DecryptInfoFile(*dat, *txt);
    }
    state.updater_info_path = *dat;
    // The locks move into the state, so the files stay locked for as long as the state holds them.
    state.updater_file_locks = std::move(locks);
    if (path_out) *path_out = *dat;
    return true;
}
