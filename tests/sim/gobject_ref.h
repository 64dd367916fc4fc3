// Owning reference to a GObject (g_object_unref at the end).
#pragma once

#include <glib-object.h>

#include <utility>

namespace sim {

template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns.
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        return r;
    }
    // Takes a new reference.
    static GRef share(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace sim
