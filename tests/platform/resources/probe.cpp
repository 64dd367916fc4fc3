// A small program that prints its own resources: the string 140 and
// RCDATA 1. Tests rewrite copies of it and run them.
#include "resources/resources.h"

#include <cstdio>
#include <string>

int main() {
    using namespace zelm::res;
    auto self = ResourceModule::self();
    if (!self) return 2;
    auto title = load_string(*self, 140);
    auto data = self->find(RT_RCDATA, 1);
    std::printf("title=%s\n", title ? utf16_to_utf8(*title).c_str() : "(none)");
    std::printf(
        "data=%s\n",
        data ? std::string(reinterpret_cast<const char*>(data->data()), data->size()).c_str() : "(none)");
    return 0;
}
