#include "cfu/cfu_state.h"

#include "utilities.h"

CfuState* GetCfuState() {
    static CfuState state;
    return &state;
}

void SetCfuDeviceIds(uint16_t vendor_id, uint16_t product_id) {
    CfuState* state = GetCfuState();
    std::lock_guard lock(state->mutex);
    state->ids = CfuIds{};
    state->ids.vendor_id = vendor_id;
    state->ids.product_id = product_id;
}

std::wstring CfuWideFromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x06 ? 1 : (lead >> 4) == 0x0E ? 2
                           : (lead >> 3) == 0x1E ? 3 : 4;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        bool valid = extra < 4 && text.size() - i > extra;
        for (size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

std::string CfuUtf8FromWide(const wchar_t* text) { return WideToAnsiString(text); }
