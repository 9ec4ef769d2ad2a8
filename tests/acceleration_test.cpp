// The web view's hardware-acceleration choice: which GL renderers are
// software rasterisers, and what KELVRA_HARDWARE_ACCELERATION asks for.
#include "shell/gtk/acceleration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using shell::gtk::AccelerationPolicy;
using shell::gtk::AccelerationRequest;
using shell::gtk::choose_acceleration;
using shell::gtk::gl_platform_from;
using shell::gtk::GlPlatform;
using shell::gtk::is_software_renderer;
using shell::gtk::parse_acceleration_request;

// The needles have to be narrow, because parts of the software names also occur in hardware ones.
// "LLVM" stands in the AMD and SVGA3D strings, and "D3D12" names both the Microsoft Basic Render
// Driver and an NVIDIA card, so neither word alone may decide.
TEST(Acceleration, SoftwareRenderersAreToldFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // Case must not matter ("LLVMPIPE"), and a rasteriser wrapped in another layer's name still
    // counts, as in "zink (llvmpipe (...))" or the ANGLE string around SwiftShader. A wrapped GPU,
    // as in the virgl row, stays hardware, and an empty name is not taken for software.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"SWR (LLVM 11.0.0, 256 bits)", true},
        {"Google SwiftShader", true},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa Intel(R) UHD Graphics 630)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"D3D12 (NVIDIA GeForce GTX 1660)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

// Letter case is ignored and each setting has several spellings, but near misses are not guessed
// at: "of" gives Unknown, not Off.
TEST(Acceleration, TheVariableIsReadLeniently) {
    struct Case {
        const char* value;
        AccelerationRequest request;
    };
    const Case cases[] = {
        {nullptr, AccelerationRequest::Auto},  {"", AccelerationRequest::Auto},
        {"auto", AccelerationRequest::Auto},   {"AUTO", AccelerationRequest::Auto},
        {"on", AccelerationRequest::On},       {"1", AccelerationRequest::On},
        {"always", AccelerationRequest::On},   {"Off", AccelerationRequest::Off},
        {"0", AccelerationRequest::Off},       {"never", AccelerationRequest::Off},
        {"yes", AccelerationRequest::Unknown}, {"of", AccelerationRequest::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_acceleration_request(c.value), c.request) << (c.value ? c.value : "(unset)");
        // Under WebDriver only an unset variable reads otherwise.
        const bool unset = !c.value || !*c.value;
        // The second argument marks a WebDriver run. Null and "" then give Unset instead of Auto,
        // while a written "auto" stays Auto; that difference lets a driven run still ask for the
        // renderer check.
        EXPECT_EQ(parse_acceleration_request(c.value, true), unset ? AccelerationRequest::Unset : c.request)
            << (c.value ? c.value : "(unset)");
    }
}

// On and Off settle the policy without regard to the renderer. Auto and Unknown go by the
// renderer, and Unset leaves the policy at Default even on llvmpipe, where only the painting moves
// to the CPU.
TEST(Acceleration, ThePolicyFollowsTheRequestThenTheRenderer) {
    struct Case {
        AccelerationRequest request;
        std::optional<std::string> renderer;
        AccelerationPolicy policy;
        // Looked up as a substring of the reason, so a row may give just the part that matters to
        // it; the row with "on" checks very little of the text.
        const char* reason_has;
        // Rows that leave this out assert that CPU painting stays off, including the Auto rows
        // whose policy is Never.
        bool cpu_painting = false;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {AccelerationRequest::Auto, std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), AccelerationPolicy::Never,
         "\"llvmpipe (LLVM 15.0.6, 256 bits)\" is a software rasteriser"},
        {AccelerationRequest::Auto, std::string("NVIDIA GeForce RTX 3060/PCIe/SSE2"), AccelerationPolicy::Default,
         "left to WebKit: the GL renderer is \"NVIDIA GeForce RTX 3060/PCIe/SSE2\""},
        {AccelerationRequest::Auto, none, AccelerationPolicy::Default, "no GL renderer found (no EGL here)"},
        {AccelerationRequest::Unknown, std::string("softpipe"), AccelerationPolicy::Never, "software rasteriser"},
        // An explicit request wins over what the machine has.
        {AccelerationRequest::On, std::string("llvmpipe"), AccelerationPolicy::Always,
         "on, as KELVRA_HARDWARE_ACCELERATION asks"},
        {AccelerationRequest::On, none, AccelerationPolicy::Always, "on"},
        {AccelerationRequest::Off, std::string("AMD Radeon RX 6700 XT"), AccelerationPolicy::Never,
         "off, as KELVRA_HARDWARE_ACCELERATION asks"},
        // Under WebDriver the page is painted by the CPU on a software
        // rasteriser, and composited as WebKit decides.
        {AccelerationRequest::Unset, std::string("llvmpipe"), AccelerationPolicy::Default,
         "left to WebKit in a run driven by WebDriver (KELVRA_HARDWARE_ACCELERATION=auto decides), painting on the "
         "CPU: the GL renderer \"llvmpipe\" is a software rasteriser",
         true},
        {AccelerationRequest::Unset, std::string("Mesa Intel(R) UHD Graphics 620"), AccelerationPolicy::Default,
         "left to WebKit in a run driven by WebDriver (KELVRA_HARDWARE_ACCELERATION=auto decides)"},
        {AccelerationRequest::Unset, none, AccelerationPolicy::Default, "left to WebKit in a run driven by WebDriver"},
    };
    for (const auto& c : cases) {
        // The last argument says why no renderer was found. It shows up in the expected text of
        // the Auto row without a renderer, as "(no EGL here)".
        const auto choice = choose_acceleration(c.request, c.renderer, "no EGL here");
        EXPECT_EQ(choice.policy, c.policy) << c.reason_has;
        EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << choice.reason;
        EXPECT_EQ(choice.cpu_painting, c.cpu_painting) << choice.reason;
    }
}

// The backend variable is weighed before the two display variables, so that the renderer asked
// about belongs to the display the window will really use.
TEST(Acceleration, TheProbeLooksWhereGdkWillOpenTheWindow) {
    struct Case {
        const char* gdk_backend;
        const char* wayland_display;
        const char* display;
        GlPlatform platform;
    };
    // A list is read in order and names that are neither Wayland nor X11 are passed over:
    // "broadway,wayland,x11" gives Wayland. When nothing in it fits, as with "broadway" alone, the
    // display variables decide, here X11 from ":0". "X11" needs no display variable to be chosen.
    // Empty strings count like unset ones, so three of them give Default.
    const Case cases[] = {
        {nullptr, nullptr, ":99", GlPlatform::X11},
        {nullptr, "wayland-0", ":0", GlPlatform::Wayland},  // GDK tries Wayland first
        {"x11", "wayland-0", ":0", GlPlatform::X11},
        {"X11", nullptr, nullptr, GlPlatform::X11},
        {"broadway,wayland,x11", "wayland-0", ":0", GlPlatform::Wayland},
        {"broadway", nullptr, ":0", GlPlatform::X11},
        {"*", "wayland-0", nullptr, GlPlatform::Wayland},
        {"", "", "", GlPlatform::Default},
        {nullptr, nullptr, nullptr, GlPlatform::Default},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gl_platform_from(c.gdk_backend, c.wayland_display, c.display), c.platform)
            << (c.gdk_backend ? c.gdk_backend : "-") << " " << (c.wayland_display ? c.wayland_display : "-") << " "
            << (c.display ? c.display : "-");
    }
}

}  // namespace
