// What a module handle does without the loader: moving it (a program that
// links its own loader in place of dlopen.cpp keeps these).
#include <utility>

#include "dynlib/dynlib.h"

namespace zelm::dynlib {

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

}  // namespace zelm::dynlib
