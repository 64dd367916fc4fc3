/*
 * Finds DFU interfaces on attached USB devices and records them in ctx. probe_devices walks
 * libusb's device list and drops devices that fail the given IDs, bus, port or ctx's path, then
 * passes each remaining device to probe_configuration. probe_configuration looks at every
 * configuration that has a DFU interface, settles its functional descriptor once, and checks each
 * DFU alternate setting against ctx's filters. It reads the setting's texts through a short-lived
 * handle, and each setting that passes becomes a DfuInterface record. ctx is both read and
 * written: a recorded setting pins its vendor/product pair, bus, port and companion there, and
 * list mode clears these before each device.
 */
#include "usb/probe.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "devices/devices.h"
#include "usb/device_path.h"
#include "usb/quirks.h"
#include "usb/usb_descriptors.h"
#include "vendor/vendor_requests.h"

namespace {

constexpr const char* kUnknown = "UNKNOWN";

// A negative filter is unset and accepts anything; e.g. filter -1 accepts value 3, while filter 2
// rejects it.
bool filter_rejects(int32_t filter, int value) { return filter >= 0 && filter != value; }

// Reads a string descriptor as text (descriptor_text); "UNKNOWN" when
// absent, empty or unreadable. raw keeps the bytes unnarrowed (at most 253).
std::string read_text(libusb_device_handle* h, uint8_t index, bool raw, DFU_LogCallback log) {
    // Index 0 means the descriptor names no string, so the device is not asked.
    if (index == 0) return kUnknown;
    uint8_t buf[255] = {};
    // With raw the read stops at 253 bytes, so raw text stays within 253 characters; the narrowed
    // path gets the whole buffer, and narrow_utf16le caps it at 254 characters.
    int limit = raw ? 253 : 255;
    int r = get_utf8_string_descriptor(h, index, buf, limit, log);
    return descriptor_text(buf, r, raw);
}

// The functional descriptor of one configuration: in its extra bytes, in an
// alternate setting's extra bytes, or asked of the device.
DfuFunctionalDescriptor functional_descriptor(DFU_Context* ctx, const ProbedDevice& device,
                                              const libusb_config_descriptor* cfg) {
    DFU_LogCallback log = ctx->log_callback.load();
    uint8_t raw[USB_DT_DFU_SIZE] = {};
    // A negative n means the descriptor is neither in the configuration's extra bytes nor in those
    // of any DFU alternate setting. The device is then asked for it with a standard GET_DESCRIPTOR
    // on a temporary handle, which closes when h leaves scope.
    int n = find_functional_descriptor(*cfg, raw, log);
    if (n < 0) {
        UsbDeviceHandle h;
        if (usb_open(device.dev, h) == 0) {
            int r = libusb_control_transfer(h.get(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                            USB_DT_DFU << 8, 0, raw, sizeof raw, 1000);
            // Only a positive count replaces n, so a failed or empty answer leads to the fallback
            // below.
            if (r > 0) n = r;
        }
    }
    if (n <= 0) {
        DFU_LOG_AS(log, "probe_configuration",
                   "Device has DFU interface, but has no DFU functional descriptor");
        // The fallback claims a 7-byte length, so settle_dfu_version takes its DFU 1.0 branch for
        // it.
        DfuFunctionalDescriptor d;
        d.bLength = 7;
        return d;
    }
    return parse_functional_descriptor(raw, n);
}

}  // namespace

bool is_dfu_interface(const libusb_interface_descriptor& alt) {
    // Only class and subclass are checked here; the protocol, which tells DFU mode from run-time
    // mode, is left to dfu_mode_of.
    return alt.bInterfaceClass == 0xFE && alt.bInterfaceSubClass == 0x01;
}

bool has_dfu_interface(const libusb_config_descriptor& cfg) {
    // One DFU alternate setting anywhere in the configuration is enough for it to be probed
    // further.
    for (int i = 0; i < cfg.bNumInterfaces; ++i)
        for (int a = 0; a < cfg.interface[i].num_altsetting; ++a)
            if (is_dfu_interface(cfg.interface[i].altsetting[a])) return true;
    return false;
}

int find_functional_descriptor(const libusb_config_descriptor& cfg, uint8_t (&raw)[USB_DT_DFU_SIZE],
                               DFU_LogCallback log) {
    // The configuration's own extra bytes are searched first. Both loop conditions test n < 0, so
    // the search stops at the first DFU alternate setting whose extra bytes yield the descriptor.
    int n = find_descriptor(cfg.extra, cfg.extra_length, USB_DT_DFU, raw, log);
    for (int i = 0; n < 0 && i < cfg.bNumInterfaces; ++i) {
        const libusb_interface& intf = cfg.interface[i];
        for (int a = 0; n < 0 && a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = intf.altsetting[a];
            if (is_dfu_interface(alt)) n = find_descriptor(alt.extra, alt.extra_length, USB_DT_DFU, raw, log);
        }
    }
    return n;
}

DfuFunctionalDescriptor settle_dfu_version(DfuFunctionalDescriptor func, DFU_LogCallback log) {
    // Example: a 7-byte descriptor keeps its wTransferSize and gets version 0x0100, and a 6-byte
    // one gets 0x0100 with wTransferSize 0. A full 9-byte one passes unchanged.
    if (func.bLength == 7) {
        std::printf("Deducing device DFU version from functional descriptor length\n");
        DFU_LOG_AS(log, "probe_configuration",
                   "Deducing device DFU version from functional descriptor length");
        func.bcdDFUVersion = 0x0100;
    } else if (func.bLength < USB_DT_DFU_SIZE) {
        std::printf("Error obtaining DFU functional descriptor\n");
        std::printf("Please report this as a bug!\n");
        std::printf("Warning: Assuming DFU version 1.0\n");
        std::printf("Warning: Transfer size can not be detected\n");
        DFU_LOG_AS(log, "probe_configuration", "Error obtaining DFU functional descriptor");
        DFU_LOG_AS(log, "probe_configuration", "Please report this as a bug!");
        DFU_LOG_AS(log, "probe_configuration", "Warning: Assuming DFU version 1.0");
        DFU_LOG_AS(log, "probe_configuration", "Warning: Transfer size can not be detected");
        func.bcdDFUVersion = 0x0100;
        func.wTransferSize = 0;
    }
    return func;
}

bool dfu_mode_of(const libusb_interface_descriptor& alt, uint16_t dfu_version, uint16_t vendor,
                 uint16_t product, uint8_t interfaces) {
    // Protocol 2 marks DFU mode in DFU 1.1. A version of 0x011A with protocol 0, the listed
    // vendor/product pair with protocol 1, and vendor 0x0B0E with protocol 0 in a single-interface
    // configuration also count as DFU mode; anything else is run-time mode.
    return alt.bInterfaceProtocol == 2 || (dfu_version == 0x011A && alt.bInterfaceProtocol == 0) ||
           (vendor == 0x1FC9 && product == 0x000C && alt.bInterfaceProtocol == 1) ||
           (vendor == 0x0B0E && alt.bInterfaceProtocol == 0 && interfaces == 1);
}

std::string descriptor_text(const uint8_t* bytes, int count, bool raw) {
    std::string text;
    // A count of 0, or a negative read result, skips decoding, so the text falls back to UNKNOWN.
    if (count > 0) {
        if (raw) {
            // strnlen stops at the first NUL within count, so trailing zero padding is not kept.
            text.assign(reinterpret_cast<const char*>(bytes),
                        strnlen(reinterpret_cast<const char*>(bytes), count));
        } else {
            text = narrow_utf16le(bytes, count);
        }
    }
    return text.empty() ? std::string(kUnknown) : text;
}

std::string narrow_utf16le(const uint8_t* bytes, int length) {
    std::string text;
    // Reads 2-byte units and drops an odd trailing byte. E.g. bytes 41 00 E9 00 give "A?", because
    // 0xE9 is not ASCII.
    for (int i = 0; i + 1 < length && text.size() < 254; i += 2) {
        uint8_t lo = bytes[i], hi = bytes[i + 1];
        if (lo == 0 && hi == 0) break;
        text += (hi == 0 && lo < 0x80) ? static_cast<char>(lo) : '?';
    }
    return text;
}

uint8_t usb_companion_port(libusb_device*) { return 0; }

void probe_configuration(DFU_Context* ctx, const ProbedDevice& device) {
    DFU_LogCallback log = ctx->log_callback.load();
    const libusb_device_descriptor& desc = device.desc;
    // Quirks are looked up once per device and copied into every record the device yields.
    uint16_t quirks = get_quirks(desc.idVendor, desc.idProduct, desc.bcdDevice);

    for (int c = 0; c < desc.bNumConfigurations; ++c) {
        libusb_config_descriptor* raw_cfg = nullptr;
        // A configuration that cannot be read ends probing of this device, including all its later
        // configurations.
        if (libusb_get_config_descriptor(device.dev, static_cast<uint8_t>(c), &raw_cfg) != 0) return;
        UsbConfigDescriptor cfg(raw_cfg);
        // ctx->config is compared with bConfigurationValue, not with the index c.
        if (filter_rejects(ctx->config, cfg->bConfigurationValue)) continue;

        if (!has_dfu_interface(*cfg)) continue;

        // The functional descriptor and DFU version are settled once per configuration and shared
        // by all of its DFU alternate settings.
        const DfuFunctionalDescriptor func =
            settle_dfu_version(functional_descriptor(ctx, device, cfg.get()), log);

        for (int i = 0; i < cfg->bNumInterfaces; ++i) {
            // ctx->iface is compared with the interface's position i in the configuration.
            if (filter_rejects(ctx->iface, i)) continue;
            const libusb_interface& intf = cfg->interface[i];
            for (int a = 0; a < intf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = intf.altsetting[a];
                if (!is_dfu_interface(alt)) continue;

                // The mode picks the filters below. DFU-mode settings check altsetting, vendor and
                // product; run-time settings check runtime_vendor and runtime_product.
                const bool dfu_mode =
                    dfu_mode_of(alt, func.bcdDFUVersion, desc.idVendor, desc.idProduct, cfg->bNumInterfaces);

                if (dfu_mode) {
                    if (filter_rejects(ctx->altsetting, alt.bAlternateSetting) ||
                        filter_rejects(ctx->vendor, desc.idVendor) ||
                        filter_rejects(ctx->product, desc.idProduct))
                        continue;
                } else if (filter_rejects(ctx->runtime_vendor, desc.idVendor) ||
                           filter_rejects(ctx->runtime_product, desc.idProduct)) {
                    continue;
                }
                if (filter_rejects(ctx->devnum, device.devnum)) continue;

                UsbDeviceHandle h;
                int r = usb_open(device.dev, h);
                // An open failure is logged and ends this interface's alternate settings; the
                // outer loop goes on with the next interface.
                if (r != 0) {
                    DFU_LOG(log, "Cannot open DFU device %04x:%04x found on devnum %i (%s)", desc.idVendor,
                            desc.idProduct, device.devnum, libusb_error_name(r));
                    break;
                }
                // Both texts are read before the filters that use them. A missing or failed read
                // gives UNKNOWN, so a name filter expecting a real name rejects the setting.
                std::string alt_name = read_text(h.get(), alt.iInterface, false, log);
                std::string serial =
                    read_text(h.get(), desc.iSerialNumber, (quirks & QUIRK_UTF8_SERIAL) != 0, log);
                // Only whether the vendor device-info read succeeds is used later; the answer
                // bytes are not looked at.
                uint8_t answer[vendor::kDevInfoSize];
                bool vendor_ok =
                    libusb_control_transfer(h.get(), LIBUSB_ENDPOINT_IN, vendor::kRequestRead,
                                            vendor::kSelectorDevInfo, 0, answer, sizeof answer, 1000) >= 0;
                // The handle is needed only for these reads, so it is closed before filtering and
                // a recorded interface leaves probing without an open handle.
                h.reset();

                if (dfu_mode) {
                    if (ctx->alt_name && *ctx->alt_name != alt_name) continue;
                    if (ctx->dfu_serial_name && *ctx->dfu_serial_name != serial) continue;
                } else {
                    if (ctx->serial_name && *ctx->serial_name != serial) continue;
                    bool named = alt_name == "APP Mode" || alt_name == "DFU Mode";
                    // A run-time setting is kept only when its interface name is one of the two
                    // mode names, the vendor read succeeded, or ctx->any_mode is set.
                    if (!named && !vendor_ok && !ctx->any_mode) continue;
                }

                // Unset bus, port and companion are taken from this device, so the first accepted
                // setting pins them. E.g. with ctx->bus 0 and a device on bus 2, ctx->bus becomes
                // 2, and a later device on bus 3 is logged as a mismatch and skipped.
                if (ctx->bus == 0) ctx->bus = device.bus;
                if (ctx->port == 0) ctx->port = device.port;
                if (ctx->companion == 0) ctx->companion = device.companion;
                if (ctx->bus != 0 || ctx->port != 0) {
                    if (ctx->bus != device.bus) {
                        DFU_LOG(log, "DFU device %04x:%04x bus %d not match (%d)", desc.idVendor,
                                desc.idProduct, device.bus, ctx->bus);
                        continue;
                    }
                    if (ctx->port != device.port) {
                        DFU_LOG(log, "DFU device %04x:%04x port %d not match (%d)", desc.idVendor,
                                desc.idProduct, device.port, ctx->port);
                        continue;
                    }
                    // The path is compared only inside this branch, that is, when bus or port is
                    // nonzero.
                    if (ctx->path && *ctx->path != device.path) continue;
                }

                // emplace_front puts the newest record first. The record takes its own device
                // reference, so it outlives the device list.
                DfuInterface& rec = ctx->interfaces.emplace_front();
                rec.func_dfu = func;
                rec.quirks = quirks;
                rec.bus = device.bus;
                rec.port = device.port;
                rec.devnum = device.devnum;
                rec.vendor = desc.idVendor;
                rec.product = desc.idProduct;
                rec.bcdDevice = desc.bcdDevice;
                rec.configuration = cfg->bConfigurationValue;
                rec.interface = alt.bInterfaceNumber;
                rec.altsetting = alt.bAlternateSetting;
                rec.bMaxPacketSize0 = desc.bMaxPacketSize0;
                rec.companion_port = device.companion;
                rec.alt_name = std::move(alt_name);
                rec.serial_name = std::move(serial);
                rec.dev = usb_ref_device(device.dev);
                // Recording pins ctx's vendor/product pair for this mode, so later candidates of
                // the same mode must carry the same IDs. ctx->bcdDevice keeps the release of the
                // last record.
                if (dfu_mode) {
                    rec.flags |= DFU_IFF_DFU;
                    ctx->vendor = desc.idVendor;
                    ctx->product = desc.idProduct;
                } else {
                    ctx->runtime_vendor = desc.idVendor;
                    ctx->runtime_product = desc.idProduct;
                }
                ctx->bcdDevice = desc.bcdDevice;
                // The quirk overrides only the stored version, after the mode decision above has
                // used the descriptor's own version.
                if (quirks & QUIRK_FORCE_DFU11) rec.func_dfu.bcdDFUVersion = 0x0110;
            }
        }
    }
}

void probe_devices(DFU_Context* ctx, libusb_context* usb, uint16_t vendor, uint16_t product, uint16_t release,
                   uint32_t bus, uint32_t port, uint32_t companion, int32_t mode) {
    if (!ctx || !usb) return;
    // The list references each device only for this walk, which is why records take their own
    // reference.
    UsbDeviceList list(usb);
    for (libusb_device* dev : list) {
        ProbedDevice d;
        d.dev = dev;
        if (libusb_get_device_descriptor(dev, &d.desc) != 0) continue;
        d.path = get_path(dev);

        // A path filter that differs from the device's literal path may still match through the
        // device's interface instance id. On a match, ctx->path is replaced by the device's own
        // path, so later comparisons are literal.
        if (ctx->path && *ctx->path != d.path) {
            zelm::devices::DeviceInterfaceTexts texts;
            if (FindDeviceInterfacePaths(d.desc.idVendor, d.desc.idProduct, d.desc.bcdDevice, d.path,
                                         texts) != zelm::devices::kFound)
                continue;
            if (!match_device_path_ids(texts.instance_id.c_str(), ctx->path->c_str())) continue;
            ctx->path = d.path;
        }

        // Zero arguments accept any value.
        if ((vendor && vendor != d.desc.idVendor) || (product && product != d.desc.idProduct) ||
            (release && release != d.desc.bcdDevice))
            continue;
        d.bus = libusb_get_bus_number(dev);
        if (bus && bus != d.bus) continue;
        d.port = libusb_get_port_number(dev);
        d.companion = usb_companion_port(dev);
        d.devnum = libusb_get_device_address(dev);
        // Example: port 3 with companion 5 accepts a device whose port is 5 and companion is 3,
        // then swaps them so that d.port reads 3 and d.companion 5.
        if (port && port != d.port) {
            if (!(companion && d.companion == port && d.port == companion)) continue;
            std::swap(d.port, d.companion);
        }

        // List mode clears every filter and pinned value before each device, so what an earlier
        // device's probe wrote into ctx does not narrow this one.
        if (mode == PROBE_MODE_LIST) {
            ctx->path.reset();
            ctx->devnum = ctx->iface = ctx->altsetting = ctx->config = -1;
            ctx->vendor = ctx->product = -1;
            ctx->runtime_product = ctx->runtime_vendor = -1;
            ctx->bcdDevice = 0;
            ctx->bus = ctx->port = 0;
        }
        probe_configuration(ctx, d);
    }
}

void disconnect_devices(DFU_Context* ctx) {
    if (ctx) ctx->interfaces.clear();
}
