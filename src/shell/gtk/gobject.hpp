// Small RAII holders for GLib and GObject handles, so every early return and
// exception releases what it holds.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>(p);
}
// Adds a reference of its own.
template <class T>
GObjectPtr<T> retain(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// The message of a GError at the platform edge.
inline std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// Out-parameter helper: `GErrorPtr err; f(..., out(err));`
class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& p) : p_(p) {}
    ~GErrorOut() { p_.reset(raw_); }
    operator GError**() { return &raw_; }

private:
    GErrorPtr& p_;
    GError* raw_ = nullptr;
};
inline GErrorOut out(GErrorPtr& p) { return GErrorOut(p); }

}  // namespace shell::gtk
