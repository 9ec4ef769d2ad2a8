// Whether the web view composites its page with OpenGL. Where the machine has
// no GPU driver (Xvfb, many virtual machines, remote desktops) the GL
// renderer is a software rasteriser, and compositing through it costs the
// page more than painting without it: the view then paints without
// acceleration. KELVRA_HARDWARE_ACCELERATION overrides the choice.
//
// The decision is plain text in, plain value out, apart from the probe of
// the renderer (probe_gl_renderer, in acceleration.cpp).
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

inline constexpr const char* kAccelerationEnv = "KELVRA_HARDWARE_ACCELERATION";

namespace acceleration_detail {

inline std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// `word` in `text` with no letter or digit right before or after it.
inline bool has_word(const std::string& text, std::string_view word) {
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !alnum(text[at - 1])) && (end == text.size() || !alnum(text[end]))) return true;
    }
    return false;
}

}  // namespace acceleration_detail

// A GL_RENDERER string of a rasteriser that runs on the CPU: Mesa's
// llvmpipe, softpipe, swrast ("Software Rasterizer") and SWR, SwiftShader,
// and Windows' basic render driver (under WSL). Also one of these behind a
// translating layer, as "zink (llvmpipe ...)". Case is ignored.
inline bool is_software_renderer(std::string_view renderer) {
    using acceleration_detail::has_word;
    const std::string r = acceleration_detail::lower(renderer);
    for (const char* w : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr", "swiftshader",
                          "microsoft basic render driver"}) {
        if (has_word(r, w)) return true;
    }
    return false;
}

// What the user asked for through KELVRA_HARDWARE_ACCELERATION. Unset is
// Auto, except in a run driven by WebKitWebDriver, where it is Unset: there
// WebKit's default stays, as WebDriver's screenshots wait for a frame that a
// page painted without compositing does not make while it is unchanged (a
// second screenshot of a still page never returns, WebKitGTK 2.50). An
// automated run that sets "auto" is decided as any other.
enum class AccelerationRequest { Auto, On, Off, Unknown, Unset };

inline AccelerationRequest parse_acceleration_request(const char* value, bool automation = false) {
    if (!value || !*value) return automation ? AccelerationRequest::Unset : AccelerationRequest::Auto;
    const std::string v = acceleration_detail::lower(value);
    if (v == "auto") return AccelerationRequest::Auto;
    if (v == "on" || v == "1" || v == "always") return AccelerationRequest::On;
    if (v == "off" || v == "0" || v == "never") return AccelerationRequest::Off;
    return AccelerationRequest::Unknown;
}

enum class AccelerationPolicy { Default, Always, Never };

struct AccelerationChoice {
    AccelerationPolicy policy = AccelerationPolicy::Default;
    std::string reason;  // one line for the log
    // The page's layers are painted by the CPU, and only composited through
    // GL: a run driven by WebDriver on a software rasteriser, where painting
    // through the rasteriser from several threads at once has crashed the
    // web process (a fault inside the rasteriser, under load).
    bool cpu_painting = false;
};

// What makes WebKit paint with the CPU; a value already set is kept.
inline constexpr const char* kCpuPaintingEnv = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// The policy for the request and, when the request leaves it to the
// machine, the renderer the probe found (nullopt: it found none, and the
// web view keeps its own default).
inline AccelerationChoice choose_acceleration(AccelerationRequest request, const std::optional<std::string>& renderer,
                                              const std::string& probe_failure = {}) {
    switch (request) {
        case AccelerationRequest::On:
            return {AccelerationPolicy::Always, std::string("on, as ") + kAccelerationEnv + " asks"};
        case AccelerationRequest::Off:
            return {AccelerationPolicy::Never, std::string("off, as ") + kAccelerationEnv + " asks"};
        case AccelerationRequest::Unset: {
            AccelerationChoice c{AccelerationPolicy::Default, std::string("left to WebKit in a run driven by WebDriver (") +
                                                                  kAccelerationEnv + "=auto decides)"};
            if (renderer && is_software_renderer(*renderer)) {
                c.cpu_painting = true;
                c.reason += ", painting on the CPU: the GL renderer \"" + *renderer + "\" is a software rasteriser";
            }
            return c;
        }
        case AccelerationRequest::Auto:
        case AccelerationRequest::Unknown:
            break;
    }
    if (!renderer) {
        return {AccelerationPolicy::Default,
                "left to WebKit: no GL renderer found" + (probe_failure.empty() ? "" : " (" + probe_failure + ")")};
    }
    if (is_software_renderer(*renderer))
        return {AccelerationPolicy::Never, "off: the GL renderer \"" + *renderer + "\" is a software rasteriser"};
    return {AccelerationPolicy::Default, "left to WebKit: the GL renderer is \"" + *renderer + "\""};
}

// The window system GDK will open the window on, as its environment tells:
// the first of GDK_BACKEND's names it knows, else Wayland when
// WAYLAND_DISPLAY is set, else X11 when DISPLAY is.
enum class GlPlatform { X11, Wayland, Default };

inline GlPlatform gl_platform_from(const char* gdk_backend, const char* wayland_display, const char* display) {
    if (gdk_backend && *gdk_backend) {
        const std::string b = acceleration_detail::lower(gdk_backend);
        for (size_t at = 0; at <= b.size();) {
            size_t end = b.find(',', at);
            if (end == std::string::npos) end = b.size();
            const std::string name = b.substr(at, end - at);
            if (name == "x11") return GlPlatform::X11;
            if (name == "wayland") return GlPlatform::Wayland;
            if (name == "*") break;
            at = end + 1;
        }
    }
    if (wayland_display && *wayland_display) return GlPlatform::Wayland;
    if (display && *display) return GlPlatform::X11;
    return GlPlatform::Default;
}

// The GL renderer (GL_RENDERER of an OpenGL ES context) on the platform,
// over a display connection of the probe's own, or nullopt with the reason
// in `failure`. EGL is loaded at run time: without it the app still starts.
// Touches nothing of GTK or WebKit, so it can run on a thread of its own
// while the window is set up (it takes 10-300 ms on llvmpipe).
std::optional<std::string> probe_gl_renderer(GlPlatform platform, std::string& failure);

}  // namespace shell::gtk
