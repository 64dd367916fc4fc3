// zelm_make_package: writes a one-slot firmware package into a copy of the
// tool, as the package builder does, for whole-process tests.
//
//   zelm_make_package TOOL FIRMWARE [WORD...]
//       Slot 1000 holds FIRMWARE (the image enciphered, its length, the name
//       "fw"); the firmware conditions are the hexadecimal 16-bit WORDs (BCD,
//       SUB, BCD code, SUB code per slot), none when no WORD is given.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/id_list.h"
#include "resource_store.h"

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "zelm_make_package: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: zelm_make_package TOOL FIRMWARE [WORD...]");
    const std::filesystem::path tool = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) return Fail(std::string("cannot read ") + argv[2]);
    if (image.empty()) return Fail(std::string("empty firmware ") + argv[2]);

    std::vector<uint16_t> words;
    for (int i = 3; i < argc; ++i) words.push_back(static_cast<uint16_t>(std::strtoul(argv[i], nullptr, 16)));
    const std::vector<uint8_t> conditions = zelm::builder::EncodeIdList(words);

    const uint32_t length = static_cast<uint32_t>(image.size());
    const std::vector<uint8_t> length_be = {uint8_t(length >> 24), uint8_t(length >> 16),
                                            uint8_t(length >> 8), uint8_t(length)};
    const std::string name = "fw";
    using zelm::res::ResId;
    const bool written =
        UpdateResourceBuffer(tool, image, length, 1000, ResId::named("BIN"), true) &&
        UpdateResourceBuffer(tool, length_be, 4, 1000, ResId::named("LEN"), false) &&
        UpdateResourceBuffer(tool, std::vector<uint8_t>(name.begin(), name.end()), 2, 1000,
                             ResId::named("NAME"), false) &&
        UpdateResourceBuffer(tool, conditions, static_cast<uint32_t>(conditions.size()),
                             zelm::builder::kFirmwareConditionsId, zelm::res::RT_RCDATA, true);
    return written ? 0 : Fail("cannot write the resources of " + tool.string());
}
