// platform/system: the one set of deleters for std::unique_ptr, by the
// library that releases the object: the C library's here, libusb's in
// usb_deleters.h and libudev's in udev_deleters.h (each of those needs its
// library's header and link). File descriptors: unique_fd.h.
#pragma once

#include <ifaddrs.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zelm::sys {

// Contract of every deleter: called once with the non-null pointer that the
// unique_ptr owned; it releases the object and reports nothing. Callers who
// need the release's result (fclose after writing) release() the pointer and
// call the function themselves.

// std::free: blocks from malloc, calloc, realloc or strdup.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using FreePtr = std::unique_ptr<T, FreeDeleter>;

// std::fclose: streams from fopen or fdopen.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// freeaddrinfo: lists from getaddrinfo.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// freeifaddrs: lists from getifaddrs.
struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};
using IfAddrsPtr = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

}  // namespace zelm::sys
