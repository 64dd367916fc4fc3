// The white list handed to the update library: the package's device-id
// record pairs. The library keeps the two table pointers for the rest of
// the process, so they point into storage that outlives every dialog.
#include <array>
#include <mutex>

#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"

namespace tarnwick {

namespace {

struct WhiteListStorage {
    std::array<uint16_t, kPackageTableWords> source{};
    std::array<uint16_t, kPackageTableWords> destination{};
};

WhiteListStorage& ProcessWhiteList() {
    static WhiteListStorage storage;
    return storage;
}

}  // namespace

void HandWhiteListToLibrary(CKestrunDlg& dlg) {
    // One download runs at a time (the ready flag), so nobody reads the
    // tables while they are rewritten here.
    WhiteListStorage& storage = ProcessWhiteList();
    const PackageResources& package = dlg.m_Package;
    const auto words = static_cast<uint32_t>(package.PairedWords());
    storage.source = package.Source;
    storage.destination = package.Destination;
    uint8_t mode = 3;
    DFU_Extension(&dlg.m_Handle, "update_white_list", &mode, words, storage.source.data(),
                  storage.destination.data());
}

}  // namespace tarnwick
