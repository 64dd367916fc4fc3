/*
 * Serves the usbfs ioctls of one simulated device node. make_usbfs_handler() connects on_ioctl and
 * the client callbacks to a umockdev ioctl handler, with the node's NodeBinding as user data.
 * on_ioctl takes the slot mutex, drops the state of closed files, refuses all but reap and discard
 * on a gone instance, and dispatches; control transfers and kernel-issued requests pass through
 * dispatch_control(), which applies fault rules before the model. Results wait in each open file's
 * ClientState until reaped. Requests that make the device leave hand the work to the bus hooks,
 * which complete any held-back answer later; mark_gone() is shared with the bus.
 */
#include "sim/usbfs_server.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/client_socket.h"
#include "sim/descriptor_view.h"

namespace sim {

// Read once and cached; on when SIM_VERBOSE is set, not empty and not "0".
bool verbose() {
    static const bool on = [] {
        const char* v = std::getenv("SIM_VERBOSE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

namespace {

// Standard request codes for the requests the kernel sends on behalf of ioctls.
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint8_t kClearFeature = 0x01;

// Finishes the client's ioctl with a return value and errno; each path through on_ioctl either
// calls it or hands the client to a bus job that does.
void complete(UMockdevIoctlClient* client, long result, int err) {
    umockdev_ioctl_client_complete(client, result, err);
}

// Maps a pointer held in the ioctl argument at offset to len bytes of client memory; the error
// text is dropped, and callers turn a null result into EFAULT.
GRef<UMockdevIoctlData> resolve(UMockdevIoctlData* data, size_t offset, size_t len) {
    GError* err = nullptr;
    UMockdevIoctlData* r = umockdev_ioctl_data_resolve(data, offset, len, &err);
    if (err) g_error_free(err);
    // resolve() returns a new reference.
    return GRef<UMockdevIoctlData>::adopt(r);
}

// NoAnswer is logged as a timeout, since the host can only time out on it.
Outcome outcome_of(Reply::Kind k) {
    switch (k) {
        case Reply::Kind::Ack:
            return Outcome::Ack;
        case Reply::Kind::Stall:
            return Outcome::Stall;
        case Reply::Kind::NoAnswer:
            return Outcome::Timeout;
        case Reply::Kind::Vanish:
            return Outcome::Vanished;
    }
    return Outcome::Ack;
}

// Bytes a reply moves for a request.
uint32_t actual_of(const Reply& r, const Setup& s) {
    // Only an Ack moves bytes.
    if (r.kind != Reply::Kind::Ack) return 0;
    // IN: what the model returned, cut to wLength; 10 bytes for wLength 4 gives 4.
    if (s.is_in()) return static_cast<uint32_t>(std::min<size_t>(r.data.size(), s.wLength));
    // OUT: out_taken, default wLength, never more; wLength 8 with out_taken 20 gives 8.
    return std::min<uint32_t>(r.out_taken.value_or(s.wLength), s.wLength);
}

// Logs a non-control event; the interface number goes into setup.wIndex.
void add_event(DeviceSlot& slot, Instance& inst, EventKind kind, uint16_t index, Outcome outcome) {
    RequestRecord rec;
    rec.kind = kind;
    rec.enumeration = inst.number;
    rec.device_number = inst.devnum;
    rec.setup.wIndex = index;
    rec.outcome = outcome;
    slot.log.push_back(std::move(rec));
}

// A request the kernel sends on behalf of an ioctl (no data stage).
// Returns the ioctl's errno (0 on success).
int kernel_request(NodeBinding& b, const Setup& s) {
    DeviceSlot& slot = *b.slot;
    Instance& inst = *b.instance;
    RequestRecord rec;
    // Goes through the fault rules like a host transfer, with no OUT data.
    Reply r = dispatch_control(slot, inst, ControlRequest{s, {}}, rec);
    slot.log.push_back(std::move(rec));
    switch (r.kind) {
        case Reply::Kind::Ack:
            break;
        case Reply::Kind::Stall:
            return EPIPE;
        case Reply::Kind::NoAnswer:
            return ETIMEDOUT;
        case Reply::Kind::Vanish:
            // The ioctl fails now; the removal runs later on the bus's worker with no answer held
            // back.
            mark_gone(inst, -ESHUTDOWN);
            b.hooks->request_removal(b.slot, b.instance, {});
            return ENODEV;
    }
    // A Reenumerate or Vanish after an Ack still lets the ioctl succeed; the device leaves
    // afterwards.
    if (r.then == Then::Reenumerate) {
        b.hooks->request_reenumerate(b.slot, {});
    } else if (r.then == Then::Vanish) {
        mark_gone(inst, -ESHUTDOWN);
        b.hooks->request_removal(b.slot, b.instance, {});
    }
    return 0;
}

// The state of the client's file, made on its first use.
ClientState& client_state(Instance& inst, UMockdevIoctlClient* client) {
    // operator[] creates the entry; the reference keeps the client alive, so its address stays a
    // valid key.
    ClientState& cs = inst.clients[client];
    if (!cs.client) cs.client = GRef<UMockdevIoctlClient>::share(client);
    return cs;
}

// The kernel releases the claims and drops the URBs of a file when it is
// closed, also when its process was killed, before the close returns.
// umockdev learns of a closed client only when it next reads from it, which
// it does not after an exchange that the peer's end broke (a process killed
// within an ioctl); so the client's socket tells, and umockdev's flag for
// the clients whose socket was not found.
void forget_closed_clients(Instance& inst) {
    // Dropping the entry drops that file's claims and URBs, so other files can claim its
    // interfaces.
    std::erase_if(inst.clients, [](const auto& entry) {
        const ClientState& cs = entry.second;
        if (!cs.client) return false;
        if (!umockdev_ioctl_client_get_connected(cs.client.get())) return true;
        return cs.socket && peer_closed(*cs.socket);
    });
}

const std::vector<uint8_t>* active_config(const Instance& inst) {
    for (const auto& c : inst.enumeration.configurations) {
        // Byte 5 of a configuration descriptor is bConfigurationValue; descriptors shorter than 6
        // bytes are skipped.
        if (c.size() >= 6 && c[5] == inst.enumeration.active_configuration) return &c;
    }
    return nullptr;
}

// A negative alternate matches any alternate setting of the interface; with no active
// configuration nothing exists.
bool interface_exists(const Instance& inst, unsigned number, int alternate) {
    const auto* cfg = active_config(inst);
    if (!cfg) return false;
    for (const auto& i : interfaces_of(*cfg)) {
        if (i.number == number && (alternate < 0 || i.alternate == alternate)) return true;
    }
    return false;
}

// Answers a control URB at submit time and queues its result for reaping; the submit ioctl itself
// succeeds unless the URB is malformed.
void on_submit(NodeBinding& b, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    DeviceSlot& slot = *b.slot;
    Instance& inst = *b.instance;
    // The argument is the URB in client memory; its fields are read here, and the status fields
    // written below are synced back when the ioctl completes.
    auto u = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!u) return complete(client, -1, EFAULT);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL) return complete(client, -1, EINVAL);
    // A control buffer starts with the 8-byte setup packet.
    if (urb->buffer_length < 8) return complete(client, -1, EINVAL);
    // The URB's buffer field is a pointer; this resolves the buffer_length bytes it points to.
    auto buf = resolve(u.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    if (!buf || buf->data_len < 8) return complete(client, -1, EFAULT);
    const uint8_t* p = buf->data;
    Setup s;
    s.bmRequestType = p[0];
    s.bRequest = p[1];
    s.wValue = static_cast<uint16_t>(p[2] | p[3] << 8);
    s.wIndex = static_cast<uint16_t>(p[4] | p[5] << 8);
    // Fields are little-endian: bytes 80 06 00 01 00 00 12 00 give bmRequestType 0x80, bRequest 6,
    // wValue 0x0100, wIndex 0 and wLength 18.
    s.wLength = static_cast<uint16_t>(p[6] | p[7] << 8);
    // The data stage must fit behind the setup packet in the buffer.
    if (s.wLength > buf->data_len - 8) return complete(client, -1, EINVAL);

    ControlRequest req{s, {}};
    // OUT data follows the setup packet; IN requests pass no data.
    if (!s.is_in()) req.out = std::span<const uint8_t>(p + 8, s.wLength);
    RequestRecord rec;
    Reply r = dispatch_control(slot, inst, req, rec);
    slot.log.push_back(std::move(rec));

    // Keeps the URB data reference and the client's URB address, which a reap hands back.
    Urb done{u, u->client_addr, 0, false};
    ClientState& cs = client_state(inst, client);
    // The device leaves on a Vanish and on an Ack or Stall with a `then`; the `then` of a NoAnswer
    // is ignored.
    const bool leaves =
        r.kind == Reply::Kind::Vanish || (r.kind != Reply::Kind::NoAnswer && r.then != Then::Nothing);
    switch (r.kind) {
        case Reply::Kind::Ack: {
            const uint32_t n = actual_of(r, s);
            // IN data goes after the setup packet in the client's buffer.
            if (s.is_in() && n) std::memcpy(buf->data + 8, r.data.data(), n);
            urb->status = 0;
            urb->actual_length = static_cast<int>(n);
            break;
        }
        case Reply::Kind::Stall:
            urb->status = -EPIPE;
            urb->actual_length = 0;
            break;
        // Left untouched: the status is written at reap time, once the URB ends late.
        case Reply::Kind::NoAnswer:
            break;
        case Reply::Kind::Vanish:
            urb->status = -ESHUTDOWN;
            urb->actual_length = 0;
            break;
    }
    // A NoAnswer URB waits in pending for DISCARDURB or a disconnect; the answer of a leaving
    // device is held back below.
    if (r.kind == Reply::Kind::NoAnswer) {
        cs.pending.push_back(std::move(done));
    } else if (!leaves) {
        cs.completed.push_back(std::move(done));
    }
    // The submit succeeds even for a stall or vanish; the host learns the outcome from the reaped
    // status.
    complete(client, 0, 0);
    if (!leaves) return;
    // The answer becomes reapable once the bus shows the device's change.
    auto release = [slot = b.slot, inst = b.instance, client, done] {
        std::lock_guard<std::mutex> lock(slot->mu);
        auto it = inst->clients.find(client);
        if (it != inst->clients.end()) it->second.completed.push_back(done);
    };
    // A Vanish, as reply or as `then`, marks the instance gone at once, so later ioctls other than
    // reap and discard get ENODEV while the removal waits in the queue.
    if (r.kind == Reply::Kind::Vanish || r.then == Then::Vanish) {
        mark_gone(inst, -ESHUTDOWN);
        b.hooks->request_removal(b.slot, b.instance, release);
    } else {
        b.hooks->request_reenumerate(b.slot, release);
    }
}

// Serves REAPURB and REAPURBNDELAY alike, without blocking: oldest completed URB first, EAGAIN
// when there is none, ENODEV when there is none and the instance is gone.
void on_reap(NodeBinding& b, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Instance& inst = *b.instance;
    auto it = inst.clients.find(client);
    if (it == inst.clients.end() || it->second.completed.empty()) {
        return complete(client, -1, inst.gone ? ENODEV : EAGAIN);
    }
    Urb done = std::move(it->second.completed.front());
    it->second.completed.pop_front();
    // The argument points to where the client's URB pointer is stored.
    auto ptr = resolve(arg, 0, sizeof(gulong));
    if (!ptr) return complete(client, -1, EFAULT);
    std::memcpy(ptr->data, &done.client_addr, sizeof done.client_addr);
    // A late URB was synced back without its outcome, so its status is written now through the
    // pointer just stored.
    if (done.late) {
        auto u = resolve(ptr.get(), 0, sizeof(usbdevfs_urb));
        if (!u) return complete(client, -1, EFAULT);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
        urb->status = done.status;
        urb->actual_length = 0;
    }
    complete(client, 0, 0);
}

// Only a URB still pending can be discarded; it is reaped later with status -ENOENT. An unknown
// address gives EINVAL, or ENODEV once the instance is gone.
void on_discard(NodeBinding& b, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Instance& inst = *b.instance;
    // DISCARDURB passes the URB's address itself as the argument, not a pointer to it.
    if (arg->data_len < static_cast<int>(sizeof(gulong))) return complete(client, -1, EINVAL);
    gulong addr = 0;
    std::memcpy(&addr, arg->data, sizeof addr);
    auto it = inst.clients.find(client);
    if (it != inst.clients.end()) {
        auto& pending = it->second.pending;
        for (auto p = pending.begin(); p != pending.end(); ++p) {
            if (p->client_addr != addr) continue;
            Urb u = std::move(*p);
            pending.erase(p);
            u.status = -ENOENT;
            u.late = true;
            it->second.completed.push_back(std::move(u));
            return complete(client, 0, 0);
        }
    }
    complete(client, -1, inst.gone ? ENODEV : EINVAL);
}

bool read_uint(UMockdevIoctlData* arg, unsigned& v) {
    auto d = resolve(arg, 0, sizeof(unsigned));
    if (!d) return false;
    std::memcpy(&v, d->data, sizeof v);
    return true;
}

void on_claim(NodeBinding& b, UMockdevIoctlClient* client, unsigned number) {
    DeviceSlot& slot = *b.slot;
    Instance& inst = *b.instance;
    // Interface numbers fit in one byte.
    if (number > 255) return complete(client, -1, EINVAL);
    // Only interfaces of the active configuration can be claimed; refusals are logged as Stall.
    if (!interface_exists(inst, number, -1)) {
        add_event(slot, inst, EventKind::Claim, static_cast<uint16_t>(number), Outcome::Stall);
        return complete(client, -1, ENOENT);
    }
    for (auto& [c, cs] : inst.clients) {
        // Claiming again from the same file succeeds; another file's claim gives EBUSY.
        if (c != client && cs.claimed.count(static_cast<uint8_t>(number))) {
            add_event(slot, inst, EventKind::Claim, static_cast<uint16_t>(number), Outcome::Stall);
            return complete(client, -1, EBUSY);
        }
    }
    client_state(inst, client).claimed.insert(static_cast<uint8_t>(number));
    add_event(slot, inst, EventKind::Claim, static_cast<uint16_t>(number), Outcome::Ack);
    complete(client, 0, 0);
}

void on_release(NodeBinding& b, UMockdevIoctlClient* client, unsigned number) {
    DeviceSlot& slot = *b.slot;
    Instance& inst = *b.instance;
    auto& claimed = client_state(inst, client).claimed;
    // Releasing an interface this file did not claim gives EINVAL.
    if (number > 255 || !claimed.erase(static_cast<uint8_t>(number))) {
        add_event(slot, inst, EventKind::Release, static_cast<uint16_t>(number), Outcome::Stall);
        return complete(client, -1, EINVAL);
    }
    add_event(slot, inst, EventKind::Release, static_cast<uint16_t>(number), Outcome::Ack);
    complete(client, 0, 0);
}

void on_reset(NodeBinding& b, UMockdevIoctlClient* client) {
    DeviceSlot& slot = *b.slot;
    Instance& inst = *b.instance;
    // The model's reset answer decides the ioctl's result and whether the device stays, enumerates
    // again or leaves.
    ResetOutcome o = slot.model->reset();
    add_event(slot, inst, EventKind::Reset, 0,
              o == ResetOutcome::Stay   ? Outcome::Ack
              : o == ResetOutcome::Fail ? Outcome::Stall
                                        : Outcome::Vanished);
    switch (o) {
        case ResetOutcome::Stay:
            // A reset that keeps the device drops every file's claims on it.
            for (auto& [c, cs] : inst.clients) cs.claimed.clear();
            return complete(client, 0, 0);
        case ResetOutcome::Reenumerate:
            // Pending URBs end and claims go now; the client reference in the callback keeps the
            // client alive until the deferred completion.
            mark_gone(inst, -ESHUTDOWN);
            // The ioctl returns once the new instance is in sysfs.
            b.hooks->request_reenumerate(b.slot, [c = GRef<UMockdevIoctlClient>::share(client)] {
                umockdev_ioctl_client_complete(c.get(), -1, ENODEV);
            });
            return;
        case ResetOutcome::Fail:
            // A failed reset leaves the device present and unchanged.
            return complete(client, -1, EIO);
        case ResetOutcome::Vanish:
            mark_gone(inst, -ESHUTDOWN);
            b.hooks->request_removal(b.slot, b.instance, [c = GRef<UMockdevIoctlClient>::share(client)] {
                umockdev_ioctl_client_complete(c.get(), -1, ENODEV);
            });
            return;
    }
}

// Entry point for each usbfs ioctl on the node; the whole request is handled under the slot mutex,
// which also serialises model calls with the bus.
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto& b = *static_cast<NodeBinding*>(user_data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(b.slot->mu);
    Instance& inst = *b.instance;
    if (verbose()) {
        std::fprintf(stderr, "[sim] %s ioctl 0x%lx%s\n", inst.devnode.c_str(), request,
                     inst.gone ? " (gone)" : "");
    }
    // Closed files go first, so their claims and URBs do not affect this request.
    forget_closed_clients(inst);
    // After a disconnect a file may still reap and discard its URBs, matching the
    // REAP_AFTER_DISCONNECT capability reported below.
    if (inst.gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
        request != USBDEVFS_DISCARDURB) {
        complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            auto d = resolve(arg, 0, sizeof(uint32_t));
            if (!d) {
                complete(client, -1, EFAULT);
                break;
            }
            uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(d->data, &caps, sizeof caps);
            complete(client, 0, 0);
            break;
        }
        case USBDEVFS_SUBMITURB:
            on_submit(b, client, arg);
            break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            on_reap(b, client, arg);
            break;
        case USBDEVFS_DISCARDURB:
            on_discard(b, client, arg);
            break;
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned n = 0;
            if (!read_uint(arg, n)) {
                complete(client, -1, EFAULT);
                break;
            }
            on_claim(b, client, n);
            break;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            auto d = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
            if (!d) {
                complete(client, -1, EFAULT);
                break;
            }
            // DISCONNECT_CLAIM is served as a plain claim of its interface.
            unsigned n = reinterpret_cast<usbdevfs_disconnect_claim*>(d->data)->interface;
            on_claim(b, client, n);
            break;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned n = 0;
            if (!read_uint(arg, n)) {
                complete(client, -1, EFAULT);
                break;
            }
            on_release(b, client, n);
            break;
        }
        case USBDEVFS_SETINTERFACE: {
            auto d = resolve(arg, 0, sizeof(usbdevfs_setinterface));
            if (!d) {
                complete(client, -1, EFAULT);
                break;
            }
            auto* si = reinterpret_cast<usbdevfs_setinterface*>(d->data);
            if (si->interface > 255 || si->altsetting > 255 ||
                !interface_exists(inst, si->interface, static_cast<int>(si->altsetting))) {
                complete(client, -1, EINVAL);
                break;
            }
            // bmRequestType 0x01 is a standard OUT request to an interface, with wValue the
            // alternate setting and wIndex the interface.
            Setup s{0x01, kSetInterface, static_cast<uint16_t>(si->altsetting),
                    static_cast<uint16_t>(si->interface), 0};
            int e = kernel_request(b, s);
            complete(client, e ? -1 : 0, e);
            break;
        }
        case USBDEVFS_SETCONFIGURATION: {
            unsigned v = 0;
            if (!read_uint(arg, v)) {
                complete(client, -1, EFAULT);
                break;
            }
            // A -1 read as unsigned is 0xFFFFFFFF, and the cast turns it back into -1, which like
            // 0 unconfigures the device.
            const int value = static_cast<int>(v);
            bool known = value == 0 || value == -1;
            for (const auto& c : inst.enumeration.configurations) {
                if (c.size() >= 6 && c[5] == value) known = true;
            }
            if (!known) {
                complete(client, -1, EINVAL);
                break;
            }
            // Both 0 and -1 send SET_CONFIGURATION with value 0.
            Setup s{0x00, kSetConfiguration, static_cast<uint16_t>(value < 0 ? 0 : value), 0, 0};
            int e = kernel_request(b, s);
            // The active configuration changes only when the device acked, so later claims check
            // against the new one.
            if (!e) inst.enumeration.active_configuration = static_cast<uint8_t>(value < 0 ? 0 : value);
            complete(client, e ? -1 : 0, e);
            break;
        }
        case USBDEVFS_CLEAR_HALT: {
            unsigned ep = 0;
            if (!read_uint(arg, ep)) {
                complete(client, -1, EFAULT);
                break;
            }
            // CLEAR_FEATURE to an endpoint with wValue 0 (ENDPOINT_HALT) and wIndex the endpoint
            // address from the argument's low byte.
            Setup s{0x02, kClearFeature, 0, static_cast<uint16_t>(ep & 0xFF), 0};
            int e = kernel_request(b, s);
            complete(client, e ? -1 : 0, e);
            break;
        }
        case USBDEVFS_RESET:
            on_reset(b, client);
            break;
        case USBDEVFS_CONNECTINFO: {
            auto d = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!d) {
                complete(client, -1, EFAULT);
                break;
            }
            auto* ci = reinterpret_cast<usbdevfs_connectinfo*>(d->data);
            ci->devnum = inst.devnum;
            // Always reported as not low speed.
            ci->slow = 0;
            complete(client, 0, 0);
            break;
        }
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound, so driver queries and driver ioctls get ENODATA.
            complete(client, -1, ENODATA);
            break;
        default:
            if (verbose()) std::fprintf(stderr, "[sim] unhandled ioctl 0x%lx\n", request);
            complete(client, -1, ENOTTY);
            break;
    }
    // TRUE tells umockdev the ioctl was handled here.
    return TRUE;
}

void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto& b = *static_cast<NodeBinding*>(user_data);
    std::lock_guard<std::mutex> lock(b.slot->mu);
    // The socket found under the node's path is kept, so forget_closed_clients() can see its peer
    // close.
    auto socket = take_client_socket(b.socket_path);
    if (socket) client_state(*b.instance, client).socket = socket;
}

void on_client_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto& b = *static_cast<NodeBinding*>(user_data);
    std::lock_guard<std::mutex> lock(b.slot->mu);
    // Erasing the entry drops that file's pending and completed URBs and its claims.
    b.instance->clients.erase(client);
}

}  // namespace

// Logs one control request and picks its answer: each rule whose `when` matches counts it, the
// first rule due answers through its action, and otherwise the model answers. With nth 2 and times
// 1 the second match is due and the third is not, since 3 < 3 fails; times 0 keeps a rule due from
// nth on.
Reply dispatch_control(DeviceSlot& slot, Instance& inst, const ControlRequest& req, RequestRecord& rec) {
    rec.kind = EventKind::Control;
    rec.enumeration = inst.number;
    rec.device_number = inst.devnum;
    rec.setup = req.setup;
    rec.out.assign(req.out.begin(), req.out.end());

    FaultSlot* chosen = nullptr;
    for (auto& f : slot.faults) {
        // Rules without `when` never count or fire.
        if (!f.rule.when || !f.rule.when(req)) continue;
        ++f.counted;
        const bool due =
            f.counted >= f.rule.nth && (f.rule.times == 0 || f.counted < f.rule.nth + f.rule.times);
        // Later rules still count the request, so their nth keeps counting every matching request.
        if (due && !chosen) chosen = &f;
    }
    // Lets an action forward the request to the model.
    PassOn pass_on = [&] { return slot.model->control(req); };
    Reply r;
    // A due rule without an action lets the model answer and is not counted as fired.
    if (chosen && chosen->rule.action) {
        ++chosen->fired;
        r = chosen->rule.action(req, pass_on);
        rec.injected = true;
    } else {
        r = pass_on();
    }
    rec.outcome = outcome_of(r.kind);
    rec.actual = actual_of(r, req.setup);
    if (verbose()) std::fprintf(stderr, "[sim] %s %s\n", inst.devnode.c_str(), rec.describe().c_str());
    return r;
}

// Every caller shown holds the slot lock. Pending URBs move to completed, to be reaped with
// urb_status, and every file's claims are dropped; completed URBs stay reapable.
void mark_gone(Instance& inst, int urb_status) {
    inst.gone = true;
    for (auto& [client, cs] : inst.clients) {
        for (auto& u : cs.pending) {
            u.status = urb_status;
            u.late = true;
            cs.completed.push_back(std::move(u));
        }
        cs.pending.clear();
        cs.claimed.clear();
    }
}

// The binding pointer is the user data of each signal, so it must outlive the connections; ~Impl
// disconnects them before freeing the bindings.
GRef<UMockdevIoctlBase> make_usbfs_handler(NodeBinding* binding) {
    auto h = GRef<UMockdevIoctlBase>::adopt(umockdev_ioctl_base_new());
    g_signal_connect(h.get(), "handle-ioctl", G_CALLBACK(on_ioctl), binding);
    g_signal_connect(h.get(), "client-connected", G_CALLBACK(on_client_connected), binding);
    g_signal_connect(h.get(), "client-vanished", G_CALLBACK(on_client_vanished), binding);
    return h;
}

}  // namespace sim
