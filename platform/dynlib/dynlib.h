// platform/dynlib: loading a shared library at run time and resolving its
// entries by name, in place of LoadLibrary / GetProcAddress / FreeLibrary.
//
// Linux mechanism: dlopen (RTLD_NOW | RTLD_LOCAL), dlsym, dlclose.
//
// Contract:
// - Module::open(path) loads the library. A path with a "/" is used as it
//   is; a bare file name goes through the system search path (the caller's
//   run path, LD_LIBRARY_PATH, the loader cache, the default folders).
//   Failure: an empty Module; error() of that empty Module holds the
//   loader's text. Never throws.
// - A library opened twice (by two Modules, or by this process and another
//   user) is counted by the loader: each Module releases only its own
//   reference, so separate users keep separate tables of entries.
// - symbol(name) returns the entry's address, or nullptr when the library
//   has no such entry or the Module is empty. The address is valid while the
//   Module holds the library; callers clear their copies before close().
// - close() (and the destructor) releases the reference; a closed Module is
//   empty. Moving a Module moves the reference.
// - Thread-safety: open, symbol and close of different Modules may run
//   concurrently; one Module serves one thread at a time.
#pragma once

#include <string>

namespace zelm::dynlib {

class Module {
public:
    Module() = default;
    ~Module() { close(); }
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    static Module open(const std::string& path);

    explicit operator bool() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    void close();
    // The loader's text of the failed open (empty after a success).
    const std::string& error() const { return error_; }

    // symbol() cast to a function-pointer type.
    template <class Fn>
    Fn entry(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace zelm::dynlib
