// Port paths of USB devices and matching of system device ids.
#pragma once

#include <string>

#include <libusb-1.0/libusb.h>

// "bus-port[.port...]" from up to 8 port numbers (for example "1-4.2");
// empty when libusb reports no port numbers.
std::string get_path(libusb_device* dev);

// True when a device instance id (USB\VID_xxxx&PID_xxxx[&MI_xx]\<instance>)
// and a device-interface path (\\?\usb#vid_xxxx&pid_xxxx[&mi_xx]#<instance>#{class})
// name the same vendor, product and instance; an interface-number tail
// "&000N" of either instance is ignored, so interfaces of one composite
// device match each other. Case does not matter.
bool match_device_path_ids(const char* instance_id, const char* interface_path);
