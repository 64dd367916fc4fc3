/*
 * Loader-backed Module operations over dlopen, dlsym and dlclose; a failed open keeps dlerror's
 * text in error_ and leaves handle_ null.
 */
#include <dlfcn.h>

#include <utility>

#include "dynlib/dynlib.h"

namespace zelm::dynlib {

Module Module::open(const std::string& path) {
    Module m;
    if (path.empty()) {
        m.error_ = "empty library path";
        return m;
    }
    dlerror();  // clear a stale text
    m.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle_) {
        const char* text = dlerror();
        m.error_ = text ? text : "dlopen failed";
    }
    return m;
}

void* Module::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

void Module::close() {
    // handle_ is nulled before dlclose runs, so a repeated close() or the destructor afterwards
    // does nothing.
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace zelm::dynlib
