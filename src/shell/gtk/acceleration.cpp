/*
 * Finds the name of the OpenGL ES renderer on a given window system by making a throwaway context
 * and asking it. Control runs in a straight line: load the library, fill the Egl table through
 * look_up, open a display with display_of, make a context current on a tiny off-screen surface,
 * read the name, then undo it all. The table has to be filled before any call goes through it.
 * Each way of failing yields nullopt and a reason in the caller's string, so a machine without
 * working EGL gets an answer too.
 */
#include "shell/gtk/acceleration.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

namespace shell::gtk {

namespace {

// The entry points used, looked up in the library loaded at run time.
struct Egl {
    PFNEGLGETPROCADDRESSPROC get_proc = nullptr;
    // The one pointer that may still be null once the lookups have passed, so display_of tests it
    // before use.
    PFNEGLGETPLATFORMDISPLAYPROC get_platform_display = nullptr;
    PFNEGLGETDISPLAYPROC get_display = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLBINDAPIPROC bind_api = nullptr;
    PFNEGLCHOOSECONFIGPROC choose_config = nullptr;
    PFNEGLCREATECONTEXTPROC create_context = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
    PFNEGLCREATEPBUFFERSURFACEPROC create_pbuffer = nullptr;
    PFNEGLDESTROYSURFACEPROC destroy_surface = nullptr;
    PFNEGLMAKECURRENTPROC make_current = nullptr;
};

// Stores the symbol in `out`, or null when the library lacks it, and tells which. F is deduced
// from the field passed in, so the cast takes the type declared in Egl; a field paired with the
// wrong name would still compile.
template <class F>
bool look_up(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// A display of the probe's own (EGL opens the connection): the display
// WebKit opens later on GDK's connection is another one, untouched by the
// probe's eglTerminate.
EGLDisplay display_of(const Egl& egl, GlPlatform platform) {
    // The platform is named explicitly where it can be, so that EGL does not have to guess which
    // window system is meant.
    if (egl.get_platform_display && platform == GlPlatform::X11)
        return egl.get_platform_display(EGL_PLATFORM_X11_KHR, nullptr, nullptr);
    if (egl.get_platform_display && platform == GlPlatform::Wayland)
        return egl.get_platform_display(EGL_PLATFORM_WAYLAND_KHR, nullptr, nullptr);
    // Reached for GlPlatform::Default, and also for X11 or Wayland when the library has no
    // eglGetPlatformDisplay; EGL then picks the platform itself.
    return egl.get_display(EGL_DEFAULT_DISPLAY);
}

}  // namespace

// Blocks until the driver has answered. `failure` is written only when nullopt is returned, so a
// caller reads it just in that case. The display is terminated on the path that initialised it;
// the earlier returns have nothing to undo there.
std::optional<std::string> probe_gl_renderer(GlPlatform platform, std::string& failure) {
    // Left loaded: the web view loads it too, and unloading a GL driver is
    // not always safe.
    void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        failure = "libEGL.so.1 could not be loaded";
        return std::nullopt;
    }
    Egl egl;
    // The result is ignored on purpose: a miss leaves the pointer null, and display_of falls back
    // to eglGetDisplay.
    look_up(lib, "eglGetPlatformDisplay", egl.get_platform_display);  // EGL 1.5; optional
    // The chain stops at the first missing name, leaving the later pointers null, so the function
    // must return before any of them is called.
    if (!look_up(lib, "eglGetProcAddress", egl.get_proc) || !look_up(lib, "eglGetDisplay", egl.get_display) ||
        !look_up(lib, "eglInitialize", egl.initialize) || !look_up(lib, "eglTerminate", egl.terminate) ||
        !look_up(lib, "eglBindAPI", egl.bind_api) || !look_up(lib, "eglChooseConfig", egl.choose_config) ||
        !look_up(lib, "eglCreateContext", egl.create_context) ||
        !look_up(lib, "eglDestroyContext", egl.destroy_context) ||
        !look_up(lib, "eglCreatePbufferSurface", egl.create_pbuffer) ||
        !look_up(lib, "eglDestroySurface", egl.destroy_surface) || !look_up(lib, "eglMakeCurrent", egl.make_current)) {
        failure = "libEGL.so.1 lacks an entry point";
        return std::nullopt;
    }
    EGLDisplay dpy = display_of(egl, platform);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !egl.initialize(dpy, &major, &minor)) {
        failure = "EGL could not be initialised on the display";
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The config must support pbuffers, as no window exists to draw on, and OpenGL ES 2, to match
    // the context version asked for below.
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_NONE};
    const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // One pixel by one is enough, since nothing is drawn; width and height default to 0 when left
    // out.
    const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    // The API is bound first because eglCreateContext makes a context for the API bound to the
    // calling thread. eglChooseConfig also succeeds when nothing matches, so `count` is tested as
    // well: with 0 matches `config` would still be null.
    if (egl.bind_api(EGL_OPENGL_ES_API) && egl.choose_config(dpy, config_attrs, &config, 1, &count) && count > 0) {
        EGLContext ctx = egl.create_context(dpy, config, EGL_NO_CONTEXT, context_attrs);
        EGLSurface surface = egl.create_pbuffer(dpy, config, surface_attrs);
        // Both handles are tested only after both were requested, so one may exist without the
        // other; the cleanup below tests each by itself.
        if (ctx != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && egl.make_current(dpy, surface, surface, ctx)) {
            using GetString = const unsigned char* (*)(unsigned int);
            // glGetString is reached through EGL, so no GL library has to be linked or opened
            // here. The call needs the context to be current.
            auto get_string = reinterpret_cast<GetString>(egl.get_proc("glGetString"));
            constexpr unsigned int kGlRenderer = 0x1F01;
            const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
            // Copied at once: the text belongs to the GL, and the string returned must outlive the
            // context and the display.
            if (name) renderer = std::string(reinterpret_cast<const char*>(name));
            // Released before the destroy calls, since EGL puts off destroying a context or
            // surface for as long as it is current on a thread.
            egl.make_current(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE) egl.destroy_surface(dpy, surface);
        if (ctx != EGL_NO_CONTEXT) egl.destroy_context(dpy, ctx);
    }
    // Ends only the probe's display; by now `renderer` holds its own copy of the name.
    egl.terminate(dpy);
    // Covers each step after initialisation, from binding the API to reading the name, as all of
    // them leave `renderer` empty when they fail.
    if (!renderer) failure = "no OpenGL ES context could be made current";
    return renderer;
}

}  // namespace shell::gtk
