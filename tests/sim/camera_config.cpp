/*
 * Builds the run-time, DFU-mode and DfuSe personalities as plain data, each with a single
 * configuration of value 1, and the two starting CameraConfig presets; the DfuSe builder starts
 * from the DFU-mode result and edits it in place.
 */
#include "sim/camera_config.h"

namespace sim {

Personality runtime_personality(uint16_t vid, uint16_t pid, std::string dfu_name) {
    Personality p;
    p.vid = vid;
    p.pid = pid;
    ConfigDef c;
    c.value = 1;
    InterfaceDef control;
    control.number = 0;
    control.cls = 0x0E;  // video control
    control.subclass = 0x01;
    control.protocol = 0x00;
    control.role = Role::CameraControl;
    InterfaceDef dfu;
    dfu.number = 1;
    dfu.cls = 0xFE;
    dfu.subclass = 0x01;
    dfu.protocol = 0x01;
    dfu.name = std::move(dfu_name);
    dfu.role = Role::DfuRuntime;
    c.interfaces = {control, dfu};
    p.configs = {c};
    return p;
}

// Every name becomes another alternate setting of interface 0, numbered from 0 in the order given;
// an empty list leaves the configuration with no interfaces.
Personality dfu_personality(uint16_t vid, uint16_t pid, std::vector<std::string> alt_names) {
    Personality p;
    p.vid = vid;
    p.pid = pid;
    ConfigDef c;
    c.value = 1;
    uint8_t alt = 0;
    for (auto& name : alt_names) {
        InterfaceDef i;
        i.number = 0;
        i.alternate = alt++;
        i.cls = 0xFE;
        i.subclass = 0x01;
        i.protocol = 0x02;
        i.name = std::move(name);
        i.role = Role::Dfu;
        c.interfaces.push_back(std::move(i));
    }
    p.configs = {c};
    return p;
}

Personality dfuse_personality(uint16_t vid, uint16_t pid, std::vector<std::string> layouts) {
    Personality p = dfu_personality(vid, pid, std::move(layouts));
    // configs[0] always exists here because dfu_personality sets exactly one configuration.
    for (auto& i : p.configs[0].interfaces) i.protocol = 0x00;
    p.functional.bcdDFUVersion = 0x011A;
    return p;
}

CameraConfig CameraConfig::runtime_camera() { return CameraConfig{}; }

CameraConfig CameraConfig::dfu_camera() {
    CameraConfig c;
    c.start_in_dfu = true;
    return c;
}

}  // namespace sim
