/*
 * Simulates a USB bus on a umockdev testbed. UsbBus forwards to Impl, which keeps one DeviceSlot
 * per port (hubs included) and gives each enumeration an Instance with its own device number, node
 * and NodeBinding, whose usbfs handler is attached to the testbed. attach() builds any missing
 * hubs from the top down, then add_instance() enumerates the model, attaches the handler and adds
 * a sysfs record; unplug and reenumerate go through leave() and remove_instance(). Changes that
 * devices start arrive through the BusHooks methods on umockdev's thread and run later on a worker
 * thread, which settle() waits out. tb_mu guards the testbed and slot tables; each slot's own
 * mutex guards its instance, log, faults and model calls.
 */
#include "sim/usb_bus.h"

#include <linux/usbdevice_fs.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "sim/descriptor_view.h"
#include "sim/hub.h"
#include "sim/usb_device_slot.h"
#include "sim/usbfs_server.h"

namespace sim {

namespace {

// Set by the UsbBus constructor and cleared by its destructor, so a second UsbBus throws while one
// exists.
std::atomic<bool> g_bus_exists{false};

// attach() rejects port paths with more ports than this.
constexpr size_t kMaxTiers = 7;

// Two uppercase hex digits per byte, high nibble first: {0x12, 0xAB} gives "12AB".
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// An attribute value in umockdev's record syntax (C escapes), ending in "\n".
std::string attr_value(const std::string& text) {
    std::string s;
    for (unsigned char c : text) {
        // Backslashes are doubled so they are not read as the start of an escape.
        if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    // The escaped newline makes the attribute's value end in a newline, as the numeric attributes
    // in record() do.
    return s + "\\n";
}

// printf-style formatting of one unsigned value, used for the zero-padded bus and device numbers
// and for the hex ids.
std::string fmt(const char* f, unsigned v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The sysfs devpath attribute is the ports joined by dots, so {4,2} gives "4.2"; a root hub gives
// "0".
std::string devpath_of(const PortPath& p) {
    if (p.ports.empty()) return "0";
    std::string s;
    for (size_t i = 0; i < p.ports.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(p.ports[i]);
    }
    return s;
}

}  // namespace

// Bus 1 with ports {4,2} gives "1-4.2", and bus 1 with no ports gives "usb1". The name is also the
// key of Impl's slot table.
std::string PortPath::sysfs_name() const {
    if (ports.empty()) return "usb" + std::to_string(bus);
    std::string s = std::to_string(bus) + "-" + std::to_string(ports[0]);
    for (size_t i = 1; i < ports.size(); ++i) s += "." + std::to_string(ports[i]);
    return s;
}

// Holds all bus state, implements the hooks that device handlers call, and owns the worker thread
// that runs those hook requests.
struct UsbBus::Impl final : BusHooks {
    // Per-bus device numbers: the numbers in use and where the next search starts.
    struct BusNumbers {
        std::set<uint8_t> used;
        unsigned next = 1;
    };

    GRef<UMockdevTestbed> tb;
    // The testbed's root folder; node files and ioctl sockets live under it.
    std::string root;

    // Testbed changes, slot lists and device numbers.
    std::recursive_mutex tb_mu;
    // Every slot, hubs included, in creation order.
    std::vector<std::shared_ptr<DeviceSlot>> slots;
    // UsbDevice objects for attach() only, held by unique_ptr so references returned by attach()
    // survive growth of the vector.
    std::vector<std::unique_ptr<UsbDevice>> devices;
    // Slots by sysfs name; a port stays taken here after an unplug.
    std::map<std::string, std::shared_ptr<DeviceSlot>> by_name;
    // Every NodeBinding made, kept for the bus's lifetime because the handlers use the raw pointer
    // as signal user data.
    std::vector<std::unique_ptr<NodeBinding>> bindings;
    std::map<std::string, NodeBinding*> attached;  // devnode -> its handler's binding
    std::map<uint8_t, BusNumbers> numbers;

    // Work that devices start from umockdev's thread.
    std::thread worker;
    std::mutex q_mu;
    std::condition_variable q_cv;
    std::deque<std::function<void()>> queue;
    // True while a job runs with q_mu released, so settle() does not return between popping a job
    // and finishing it.
    bool busy = false;
    bool stopping = false;

    Impl() {
        tb = GRef<UMockdevTestbed>::adopt(umockdev_testbed_new());
        gchar* r = umockdev_testbed_get_root_dir(tb.get());
        root = r ? r : "";
        g_free(r);
        // The worker starts last, so every job it runs finds tb and root set.
        worker = std::thread([this] { run_worker(); });
    }

    // Teardown order: stop the worker, end the current instances, detach the handlers, disconnect
    // their signals, then free the testbed before the bindings the signals pointed to.
    ~Impl() override {
        {
            std::lock_guard<std::mutex> l(q_mu);
            // Jobs still queued run before the worker exits, because run_worker returns only once
            // the queue is empty.
            stopping = true;
        }
        q_cv.notify_all();
        worker.join();
        std::lock_guard<std::recursive_mutex> l(tb_mu);
        for (auto& s : slots) {
            std::lock_guard<std::mutex> sl(s->mu);
            // Pending URBs of open files finish with -ESHUTDOWN and claims go; the sysfs entries
            // are left in place.
            if (s->current) mark_gone(*s->current, -ESHUTDOWN);
        }
        for (auto& [node, binding] : attached) umockdev_testbed_detach_ioctl(tb.get(), node.c_str(), nullptr);
        attached.clear();
        // Disconnecting by binding pointer keeps umockdev from calling a handler with a freed
        // NodeBinding.
        for (auto& b : bindings) g_signal_handlers_disconnect_by_data(b->handler.get(), b.get());
        tb = {};
        bindings.clear();
    }

    // Runs jobs one at a time, in enqueue order.
    void run_worker() {
        std::unique_lock<std::mutex> l(q_mu);
        for (;;) {
            // Wakes for new work or for stop; after stop it keeps taking jobs until the queue is
            // empty.
            q_cv.wait(l, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            auto job = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // The job runs without q_mu, so umockdev's thread can enqueue more meanwhile and a job
            // may enqueue another.
            l.unlock();
            job();
            l.lock();
            busy = false;
            // Wakes settle(), which waits on the same condition variable.
            q_cv.notify_all();
        }
    }

    // Called from umockdev's thread while a slot lock is held; the job cannot run there, because
    // reenumerate_slot and remove_instance lock that same non-recursive slot mutex again.
    void enqueue(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> l(q_mu);
            queue.push_back(std::move(job));
        }
        q_cv.notify_all();
    }

    // Returns once the queue is empty and no job runs; jobs that a job enqueues are waited for
    // too, since the queue is not empty when that job ends.
    void settle() {
        std::unique_lock<std::mutex> l(q_mu);
        q_cv.wait(l, [this] { return queue.empty() && !busy; });
    }

    // BusHooks (called on umockdev's thread with the slot's lock held).
    void request_reenumerate(std::shared_ptr<DeviceSlot> slot, std::function<void()> after) override {
        // `after` runs once the new instance is in sysfs; the reset ioctl uses it to return only
        // then.
        enqueue([this, slot, after] {
            reenumerate_slot(slot);
            if (after) after();
        });
    }
    void request_removal(std::shared_ptr<DeviceSlot> slot, std::shared_ptr<Instance> inst,
                         std::function<void()> after) override {
        enqueue([this, slot, inst, after] {
            {
                // The model is told of the disconnect under the slot lock, as every model call is.
                std::lock_guard<std::mutex> sl(slot->mu);
                slot->model->disconnected();
            }
            // remove_instance ignores an instance already removed, for example one that unplug()
            // removed first.
            remove_instance(slot, inst);
            if (after) after();
        });
    }

    // Searches from `next` through 1..127 and wraps: with next at 127 and 127 free, 127 is
    // returned and next becomes 1. If 127 tries all hit used numbers, the bus is full and this
    // throws.
    uint8_t allocate_number(uint8_t bus) {
        BusNumbers& n = numbers[bus];
        for (unsigned tries = 0; tries < 127; ++tries) {
            unsigned candidate = n.next;
            n.next = n.next >= 127 ? 1 : n.next + 1;
            if (!n.used.count(static_cast<uint8_t>(candidate))) {
                n.used.insert(static_cast<uint8_t>(candidate));
                return static_cast<uint8_t>(candidate);
            }
        }
        throw std::runtime_error("sim: no free device number on bus " + std::to_string(bus));
    }

    // Builds the umockdev record of one instance: P is the sysfs path, N the node relative to
    // /dev, E the uevent properties, A the attributes and H the binary descriptors attribute.
    std::string record(const DeviceSlot& slot, const Instance& inst) {
        const Enumeration& e = inst.enumeration;
        // Descriptors that yield no ids give zero ids rather than an error.
        const auto ids = device_ids(e.device_descriptor).value_or(DeviceIds{});
        const unsigned bus = slot.port.bus;
        std::string r;
        r += "P: " + slot.sys_path + "\n";
        // Drops the leading "/dev/", so /dev/bus/usb/001/005 becomes bus/usb/001/005.
        r += "N: " + inst.devnode.substr(5) + "\n";
        r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
        r += "E: BUSNUM=" + fmt("%03u", bus) + "\n";
        r += "E: DEVNUM=" + fmt("%03u", inst.devnum) + "\n";
        r += "E: DEVNAME=" + inst.devnode + "\n";
        // PRODUCT uses unpadded lowercase hex: vid 0x1234, pid 0x00ab and bcdDevice 0x0100 give
        // "1234/ab/100".
        r += "E: PRODUCT=" + fmt("%x", ids.vid) + "/" + fmt("%x", ids.pid) + "/" + fmt("%x", ids.bcdDevice) +
             "\n";
        // Each value ends in an escaped newline, followed by the record's own line break.
        r += "A: busnum=" + std::to_string(bus) + "\\n\n";
        r += "A: devnum=" + std::to_string(inst.devnum) + "\\n\n";
        r += "A: devpath=" + devpath_of(slot.port) + "\\n\n";
        r += "A: speed=" + std::to_string(e.speed_mbps) + "\\n\n";
        r += "A: idVendor=" + fmt("%04x", ids.vid) + "\\n\n";
        r += "A: idProduct=" + fmt("%04x", ids.pid) + "\\n\n";
        r += "A: bcdDevice=" + fmt("%04x", ids.bcdDevice) + "\\n\n";
        r += "A: bDeviceClass=" + fmt("%02x", ids.cls) + "\\n\n";
        r += "A: bMaxPacketSize0=" + std::to_string(ids.bMaxPacketSize0) + "\\n\n";
        r += "A: bNumConfigurations=" + std::to_string(ids.bNumConfigurations) + "\\n\n";
        // An unconfigured device (value 0) gets an empty value.
        r += "A: bConfigurationValue=" +
             (e.active_configuration ? std::to_string(e.active_configuration) : std::string()) + "\\n\n";
        if (!e.manufacturer.empty()) r += "A: manufacturer=" + attr_value(e.manufacturer) + "\n";
        if (!e.product.empty()) r += "A: product=" + attr_value(e.product) + "\n";
        if (!e.serial.empty()) r += "A: serial=" + attr_value(e.serial) + "\n";
        std::vector<uint8_t> all = e.device_descriptor;
        // The descriptors attribute is the device descriptor followed by every configuration's
        // bytes, in order.
        for (const auto& c : e.configurations) all.insert(all.end(), c.begin(), c.end());
        r += "H: descriptors=" + hex(all) + "\n";
        return r;
    }

    // Enumerates the slot's device under a new device number.
    void add_instance(const std::shared_ptr<DeviceSlot>& slot) {
        std::lock_guard<std::recursive_mutex> l(tb_mu);
        auto inst = std::make_shared<Instance>();
        // For bus 1 and number 5 the node is /dev/bus/usb/001/005.
        inst->devnum = allocate_number(slot->port.bus);
        inst->devnode = "/dev/bus/usb/" + fmt("%03u", slot->port.bus) + "/" + fmt("%03u", inst->devnum);
        {
            std::lock_guard<std::mutex> sl(slot->mu);
            // The enumeration counter and the model's descriptors are read under the slot lock, so
            // the first enumeration gets number 1.
            inst->number = ++slot->enumerations;
            inst->enumeration = slot->model->enumerate();
        }
        auto binding = std::make_unique<NodeBinding>();
        binding->hooks = this;
        binding->slot = slot;
        binding->instance = inst;
        // The per-node socket path under the root; the client-connected callback uses it to find
        // the client's socket.
        binding->socket_path = root + "/ioctl" + inst->devnode;
        binding->handler = make_usbfs_handler(binding.get());
        // A number freed by an earlier removal can come back, and the old handler must leave the
        // node first.
        if (attached.count(inst->devnode)) {
            umockdev_testbed_detach_ioctl(tb.get(), inst->devnode.c_str(), nullptr);
            attached.erase(inst->devnode);
        }
        GError* err = nullptr;
        if (!umockdev_testbed_attach_ioctl(tb.get(), inst->devnode.c_str(), binding->handler.get(), &err)) {
            std::string msg = err ? err->message : "unknown";
            if (err) g_error_free(err);
            // Gives the number back so a failed attach does not use it up.
            numbers[slot->port.bus].used.erase(inst->devnum);
            throw std::runtime_error("sim: attach_ioctl " + inst->devnode + ": " + msg);
        }
        // Recorded so the destructor can detach the handler.
        attached[inst->devnode] = binding.get();
        bindings.push_back(std::move(binding));
        // The record is built from the finished instance before it becomes current.
        const std::string rec = record(*slot, *inst);
        {
            std::lock_guard<std::mutex> sl(slot->mu);
            // The slot reports the new instance before its sysfs record is added.
            slot->current = inst;
        }
        if (!umockdev_testbed_add_from_string(tb.get(), rec.c_str(), &err)) {
            std::string msg = err ? err->message : "unknown";
            if (err) g_error_free(err);
            throw std::runtime_error("sim: add device " + slot->sys_path + ": " + msg);
        }
        if (verbose())
            std::fprintf(stderr, "[sim] added %s as %s\n", slot->sys_path.c_str(), inst->devnode.c_str());
    }

    // Removes one instance's sysfs entry and node and frees its number; the `removed` flag makes a
    // second call for the same instance do nothing.
    void remove_instance(const std::shared_ptr<DeviceSlot>& slot, const std::shared_ptr<Instance>& inst) {
        std::lock_guard<std::recursive_mutex> l(tb_mu);
        if (!inst || inst->removed) return;
        inst->removed = true;
        {
            std::lock_guard<std::mutex> sl(slot->mu);
            // Another enumeration may already be current; only the given instance is cleared.
            if (slot->current == inst) slot->current = nullptr;
        }
        // remove_device() sends no uevent; the event needs the device's properties.
        const std::string sys = "/sys" + slot->sys_path;
        umockdev_testbed_uevent(tb.get(), sys.c_str(), "remove");
        umockdev_testbed_remove_device(tb.get(), sys.c_str());
        // As the kernel does, the node goes with the device: a later open fails.
        std::error_code ec;
        std::filesystem::remove(root + inst->devnode, ec);
        // The number is free for the next allocate_number() on this bus.
        numbers[slot->port.bus].used.erase(inst->devnum);
        if (verbose())
            std::fprintf(stderr, "[sim] removed %s (%s)\n", slot->sys_path.c_str(), inst->devnode.c_str());
    }

    // Marks the current instance gone; returns it (null when absent).
    std::shared_ptr<Instance> leave(const std::shared_ptr<DeviceSlot>& slot) {
        // Under the slot lock. An instance already gone keeps its URB results, and the model is
        // told of the disconnect either way.
        std::lock_guard<std::mutex> sl(slot->mu);
        auto inst = slot->current;
        if (!inst) return nullptr;
        if (!inst->gone) mark_gone(*inst, -ESHUTDOWN);
        slot->model->disconnected();
        return inst;
    }

    // tb_mu is held across removal and addition so no other testbed change lands between them; the
    // recursive mutex allows the nested locks. With no current instance the slot just enumerates
    // again.
    void reenumerate_slot(const std::shared_ptr<DeviceSlot>& slot) {
        std::lock_guard<std::recursive_mutex> l(tb_mu);
        auto inst = leave(slot);
        if (inst) remove_instance(slot, inst);
        add_instance(slot);
    }

    // Creates and registers a slot without enumerating it; the parent of a non-root port must
    // already be registered, or by_name.at throws.
    std::shared_ptr<DeviceSlot> new_slot(std::shared_ptr<DeviceModel> model, const PortPath& port, bool hub) {
        auto slot = std::make_shared<DeviceSlot>();
        slot->bus = this;
        slot->port = port;
        slot->model = std::move(model);
        slot->hub = hub;
        if (port.ports.empty()) {
            slot->sys_path = "/devices/" + port.sysfs_name();
        } else {
            // For {4,2} the parent is {4}: with parent path /devices/usb1/1-4 the child gets
            // /devices/usb1/1-4/1-4.2.
            PortPath parent{port.bus, {port.ports.begin(), port.ports.end() - 1}};
            slot->sys_path = by_name.at(parent.sysfs_name())->sys_path + "/" + port.sysfs_name();
        }
        by_name[port.sysfs_name()] = slot;
        slots.push_back(slot);
        return slot;
    }

    // Makes sure the hub at p and every hub above it exist, top down: for parent 1-4 it creates
    // usb1, then 1-4. A device slot at such a name makes it throw.
    void ensure_hub(const PortPath& p) {
        if (by_name.count(p.sysfs_name())) {
            if (!by_name[p.sysfs_name()]->hub)
                throw std::runtime_error("sim: " + p.sysfs_name() + " is no hub");
            return;
        }
        if (!p.ports.empty()) ensure_hub(PortPath{p.bus, {p.ports.begin(), p.ports.end() - 1}});
        // The root hub is the Hub built with true; each hub made here is enumerated at once.
        auto slot = new_slot(std::make_shared<Hub>(p.ports.empty()), p, true);
        add_instance(slot);
    }
};

// UsbDevice

UsbDevice::UsbDevice(std::shared_ptr<DeviceSlot> slot) : slot_(std::move(slot)) {}

const PortPath& UsbDevice::port() const { return slot_->port; }
DeviceModel& UsbDevice::model() const { return *slot_->model; }

// A gone instance counts as absent even before the bus has removed its sysfs entry.
bool UsbDevice::present() const {
    std::lock_guard<std::mutex> l(slot_->mu);
    return slot_->current && !slot_->current->gone;
}

uint8_t UsbDevice::device_number() const {
    std::lock_guard<std::mutex> l(slot_->mu);
    // allocate_number() only hands out 1..127, so 0 marks absence.
    return slot_->current && !slot_->current->gone ? slot_->current->devnum : 0;
}

uint32_t UsbDevice::enumerations() const {
    std::lock_guard<std::mutex> l(slot_->mu);
    return slot_->enumerations;
}

std::string UsbDevice::devnode() const {
    std::lock_guard<std::mutex> l(slot_->mu);
    return slot_->current && !slot_->current->gone ? slot_->current->devnode : std::string();
}

std::string UsbDevice::sysfs_path() const { return "/sys" + slot_->sys_path; }

RequestLog UsbDevice::log() const {
    // Under the slot lock, since the handlers append to the log on umockdev's thread.
    std::lock_guard<std::mutex> l(slot_->mu);
    return RequestLog(slot_->log);
}

void UsbDevice::clear_log() {
    std::lock_guard<std::mutex> l(slot_->mu);
    slot_->log.clear();
}

int UsbDevice::inject(FaultRule rule) {
    std::lock_guard<std::mutex> l(slot_->mu);
    FaultSlot f;
    // Ids start at 1 per device and are not reused, not even after clear_faults().
    f.id = slot_->next_rule_id++;
    f.rule = std::move(rule);
    slot_->faults.push_back(std::move(f));
    return slot_->faults.back().id;
}

// An unknown or cleared id gives 0.
unsigned UsbDevice::fired(int id) const {
    std::lock_guard<std::mutex> l(slot_->mu);
    for (const auto& f : slot_->faults) {
        if (f.id == id) return f.fired;
    }
    return 0;
}

void UsbDevice::clear_faults() {
    std::lock_guard<std::mutex> l(slot_->mu);
    slot_->faults.clear();
}

// UsbBus

bool UsbBus::mock_environment() {
    // A substring test, so any LD_PRELOAD list naming the umockdev preload library passes.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

UsbBus::UsbBus() {
    if (!mock_environment()) {
        throw std::runtime_error("sim: not running under umockdev-wrapper (umockdev preload missing)");
    }
    // exchange() tests and sets the flag in one step, so two concurrent constructors cannot both
    // pass.
    if (g_bus_exists.exchange(true)) throw std::runtime_error("sim: only one UsbBus at a time");
    try {
        impl_ = std::make_unique<Impl>();
    } catch (...) {
        // A failed Impl releases the flag so a later UsbBus can be made.
        g_bus_exists = false;
        throw;
    }
}

UsbBus::~UsbBus() {
    // Impl goes first, so a new UsbBus cannot start while the old testbed is torn down.
    impl_.reset();
    g_bus_exists = false;
}

UsbDevice& UsbBus::attach(std::shared_ptr<DeviceModel> model, const PortPath& port) {
    if (!model) throw std::invalid_argument("sim: attach without a model");
    // Bus 0, the root hub itself (no ports) and paths deeper than kMaxTiers are refused; port
    // numbers start at 1.
    if (port.bus == 0 || port.ports.empty() || port.ports.size() > kMaxTiers) {
        throw std::invalid_argument("sim: invalid port path " + port.sysfs_name());
    }
    for (uint8_t p : port.ports) {
        if (p == 0) throw std::invalid_argument("sim: port 0 in " + port.sysfs_name());
    }
    // Held across the check and the creation, so the port cannot be taken in between.
    std::lock_guard<std::recursive_mutex> l(impl_->tb_mu);
    if (impl_->by_name.count(port.sysfs_name())) {
        throw std::runtime_error("sim: port " + port.sysfs_name() + " is taken");
    }
    // The parent path is the device's ports without the last one.
    impl_->ensure_hub(PortPath{port.bus, {port.ports.begin(), port.ports.end() - 1}});
    auto slot = impl_->new_slot(std::move(model), port, false);
    impl_->add_instance(slot);
    impl_->devices.push_back(std::make_unique<UsbDevice>(slot));
    return *impl_->devices.back();
}

void UsbBus::unplug(UsbDevice& device) {
    std::lock_guard<std::recursive_mutex> l(impl_->tb_mu);
    const auto& slot = device.slot();
    // A device already absent makes this a no-op; the slot stays, so reenumerate() can bring the
    // device back at the same port.
    auto inst = impl_->leave(slot);
    if (inst) impl_->remove_instance(slot, inst);
}

// Adds an instance even when the device is absent now.
void UsbBus::reenumerate(UsbDevice& device) { impl_->reenumerate_slot(device.slot()); }

void UsbBus::settle() { impl_->settle(); }

std::vector<UsbDevice*> UsbBus::devices() const {
    std::lock_guard<std::recursive_mutex> l(impl_->tb_mu);
    std::vector<UsbDevice*> out;
    for (auto& d : impl_->devices) out.push_back(d.get());
    return out;
}

std::string UsbBus::root_dir() const { return impl_->root; }

}  // namespace sim
