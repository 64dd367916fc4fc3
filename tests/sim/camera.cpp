/*
 * Simulates a USB camera that switches between runtime and DFU mode. The constructor sets the
 * start mode and DFU state, seeds the vendor state, fills the extension info block and the string
 * indexes, and installs the request tables. enumerate resets the configuration and builds
 * descriptors from s.personality(). control routes each request by bmRequestType, bRequest and the
 * addressed interface's role. reset moves between the modes according to the DFU state. Every
 * public method takes mu_, so calls from several threads see one consistent state_.
 */
#include "sim/camera.h"

#include "sim/camera_extension.h"
#include "sim/firmware_update.h"

namespace sim {

namespace {

// Byte 24 holds the count of extension codes, capped at 7, and the codes follow from byte 25. Nine
// codes, for example, give a count of 7 and fill bytes 25..31.
void build_info_block(CameraState& s) {
    s.vendor.info.fill(0);
    const size_t n = std::min<size_t>(s.config.extension_codes.size(), 7);
    s.vendor.info[24] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) s.vendor.info[25 + i] = s.config.extension_codes[i];
}

// Interface names get string indexes from 4 upward, because 0 is the language list and 1..3 are
// the fixed strings. A name shared by both personalities gets one index. New indexes stop at 254.
void index_strings(CameraState& s) {
    uint8_t next = 4;
    for (const Personality* p : {&s.config.runtime, &s.config.dfu}) {
        for (const auto& c : p->configs) {
            for (const auto& i : c.interfaces) {
                if (i.name && !s.string_index.count(*i.name) && next < 255) s.string_index[*i.name] = next++;
            }
        }
    }
}

uint8_t first_configuration(const Personality& p) {
    // Byte 5 of a standard configuration descriptor is bConfigurationValue. A raw descriptor too
    // short to hold it gives 0.
    if (!p.raw_configs.empty()) return p.raw_configs.front().size() > 5 ? p.raw_configs.front()[5] : 0;
    return p.configs.empty() ? 0 : p.configs.front().value;
}

// Interfaces with these roles carry the DFU functional descriptor.
bool has_role(Role r) { return r == Role::DfuRuntime || r == Role::Dfu; }

}  // namespace

// Looks only in the active configuration. The entry whose alternate matches the selected one wins
// (0 when none is selected); otherwise the first entry with that number; otherwise Other.
Role interface_role(const CameraState& s, uint8_t number) {
    const Personality& p = s.personality();
    for (const auto& c : p.configs) {
        if (c.value != s.configuration) continue;
        auto alt = s.alternates.find(number);
        const uint8_t want = alt == s.alternates.end() ? 0 : alt->second;
        const InterfaceDef* any = nullptr;
        for (const auto& i : c.interfaces) {
            if (i.number != number) continue;
            if (i.alternate == want) return i.role;
            if (!any) any = &i;
        }
        if (any) return any->role;
    }
    return Role::Other;
}

// Raw device bytes replace the built descriptor. String indexes 1..3 are set only when that string
// exists, and the configuration count follows the raw configurations when there are any.
std::vector<uint8_t> device_descriptor(const CameraState& s) {
    const Personality& p = s.personality();
    if (p.raw_device) return *p.raw_device;
    desc::DeviceFields f;
    f.bMaxPacketSize0 = p.bMaxPacketSize0;
    f.idVendor = p.vid;
    f.idProduct = p.pid;
    f.bcdDevice = p.bcdDevice;
    f.iManufacturer = s.config.manufacturer ? 1 : 0;
    f.iProduct = s.config.product ? 2 : 0;
    f.iSerialNumber = s.config.serial ? 3 : 0;
    f.bNumConfigurations =
        static_cast<uint8_t>(p.raw_configs.empty() ? p.configs.size() : p.raw_configs.size());
    return desc::device(f);
}

std::vector<uint8_t> functional_descriptor(const CameraState& s) {
    const DfuFunctional& f = s.personality().functional;
    return desc::dfu_functional(
        {f.bLength, f.bmAttributes, f.wDetachTimeOut, f.wTransferSize, f.bcdDFUVersion});
}

// The functional descriptor goes either after each DFU interface or once at the end of the
// configuration, depending on placement. Raw configurations are returned unchanged.
std::vector<std::vector<uint8_t>> configuration_descriptors(const CameraState& s) {
    const Personality& p = s.personality();
    if (!p.raw_configs.empty()) return p.raw_configs;
    const std::vector<uint8_t> functional = functional_descriptor(s);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& c : p.configs) {
        desc::ConfigurationFields f;
        f.bConfigurationValue = c.value;
        f.extra = c.extra;
        bool dfu = false;
        for (const auto& i : c.interfaces) {
            desc::InterfaceFields fi;
            fi.bInterfaceNumber = i.number;
            fi.bAlternateSetting = i.alternate;
            fi.bInterfaceClass = i.cls;
            fi.bInterfaceSubClass = i.subclass;
            fi.bInterfaceProtocol = i.protocol;
            if (i.name) {
                auto it = s.string_index.find(*i.name);
                fi.iInterface = it == s.string_index.end() ? 0 : it->second;
            }
            fi.extra = i.extra;
            if (has_role(i.role)) {
                dfu = true;
                if (p.placement == FunctionalPlacement::Interface) {
                    fi.extra.insert(fi.extra.end(), functional.begin(), functional.end());
                }
            }
            f.interfaces.push_back(std::move(fi));
        }
        if (dfu && p.placement == FunctionalPlacement::Configuration) {
            f.extra.insert(f.extra.end(), functional.begin(), functional.end());
        }
        out.push_back(desc::configuration(f));
    }
    return out;
}

// Lookup order: a raw string for any index, index 0 for languages, 1..3 for the fixed strings
// (nullopt when unset), then the interface names. Anything else gives nullopt.
std::optional<std::vector<uint8_t>> string_descriptor(const CameraState& s, uint8_t index) {
    const CameraConfig& c = s.config;
    if (auto raw = c.raw_strings.find(index); raw != c.raw_strings.end()) return raw->second;
    if (index == 0) return c.raw_langid ? *c.raw_langid : desc::langids(c.langids);
    const std::optional<std::string>* fixed = index == 1   ? &c.manufacturer
                                              : index == 2 ? &c.product
                                              : index == 3 ? &c.serial
                                                           : nullptr;
    if (fixed) {
        if (!*fixed) return std::nullopt;
        return desc::string(**fixed);
    }
    for (const auto& [text, i] : s.string_index) {
        if (i == index) return desc::string(text);
    }
    return std::nullopt;
}

Camera::Camera(CameraConfig config) {
    state_.config = std::move(config);
    state_.mode = state_.config.start_in_dfu ? Mode::Dfu : Mode::Runtime;
    if (state_.mode == Mode::Dfu) {
        state_.dfu.enter_dfu();
        // Starting in dfuMANIFEST_WAIT_RESET with manifested set makes the first reset return to
        // runtime.
        if (state_.config.start_waiting_for_reset) {
            state_.dfu.state = DfuState::dfuMANIFEST_WAIT_RESET;
            state_.dfu.manifested = true;
        }
    } else {
        state_.dfu.enter_runtime();
    }
    // Manifestation tolerance is read from the DFU personality's attributes, whatever the start
    // mode.
    state_.dfu.manifestation_tolerant =
        (state_.config.dfu.functional.bmAttributes & DfuFunctional::kManifestationTolerant) != 0;
    state_.vendor.fw_status = state_.config.fw_status;
    state_.vendor.keys.seed(state_.config.key_seed);
    build_info_block(state_);
    index_strings(state_);
    install_standard_requests(tables_);
    install_dfu_requests(tables_);
    install_vendor_requests(tables_);
    install_camera_xu_requests(tables_);
    install_firmware_update_requests(tables_);
    install_extension_requests(tables_);
}

Enumeration Camera::enumerate() {
    std::lock_guard<std::mutex> l(mu_);
    // Each enumeration selects the first configuration again and drops every alternate setting.
    state_.configuration = first_configuration(state_.personality());
    state_.alternates.clear();
    Enumeration e;
    e.device_descriptor = device_descriptor(state_);
    e.configurations = configuration_descriptors(state_);
    e.active_configuration = state_.configuration;
    e.manufacturer = state_.config.manufacturer.value_or("");
    e.product = state_.config.product.value_or("");
    e.serial = state_.config.serial.value_or("");
    return e;
}

Reply Camera::control(const ControlRequest& r) {
    std::lock_guard<std::mutex> l(mu_);
    // Recipient 1 is an interface, numbered by the low byte of wIndex. Every other recipient is
    // matched with the Device role.
    const Role role = r.setup.recipient() == 1
                          ? interface_role(state_, static_cast<uint8_t>(r.setup.wIndex & 0xFF))
                          : Role::Device;
    if (const RequestHandler* h = tables_.requests.find(r.setup.bmRequestType, r.setup.bRequest, role)) {
        return (*h)(state_, r);
    }
    // A stall on a DFU interface is reported to the DFU state as well.
    if (role == Role::Dfu) state_.dfu.stalled_request();
    return Reply::stall();
}

ResetOutcome Camera::reset() {
    std::lock_guard<std::mutex> l(mu_);
    state_.alternates.clear();
    // In runtime mode only a device in appDETACH goes to DFU mode. Any other reset keeps the mode.
    if (state_.mode == Mode::Runtime) {
        if (state_.dfu.state != DfuState::appDETACH) return ResetOutcome::Stay;
        state_.mode = Mode::Dfu;
        state_.dfu.enter_dfu();
        return ResetOutcome::Reenumerate;
    }
    if (state_.config.reset_in_dfu_fails) return ResetOutcome::Fail;
    // In DFU mode a reset returns to runtime after manifestation or detach, while waiting for a
    // reset, or when the config asks for it. Otherwise the device stays in DFU mode.
    if (state_.dfu.manifested || state_.dfu.detached ||
        state_.dfu.state == DfuState::dfuMANIFEST_WAIT_RESET ||
        state_.config.reset_in_dfu_returns_to_runtime) {
        state_.mode = Mode::Runtime;
        state_.dfu.enter_runtime();
        return ResetOutcome::Reenumerate;
    }
    return ResetOutcome::Stay;
}

void Camera::disconnected() {
    std::lock_guard<std::mutex> l(mu_);
    // Alternate settings do not survive a disconnect.
    state_.alternates.clear();
}

Mode Camera::mode() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.mode;
}

void Camera::push_message(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    state_.vendor.messages.push_back(std::move(text));
}

size_t Camera::pending_messages() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.vendor.messages.size();
}

bool Camera::handshake_accepted() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.vendor.handshake_accepted;
}

unsigned Camera::tokens_refused() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.vendor.tokens_refused;
}

uint8_t Camera::fw_status() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.vendor.fw_status;
}

DfuState Camera::dfu_state() const {
    std::lock_guard<std::mutex> l(mu_);
    return state_.dfu.state;
}

}  // namespace sim
