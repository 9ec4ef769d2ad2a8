// The window's default icon, compiled in as raw RGBA pixels.
#pragma once

namespace shell::gtk {

inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIcon[4096];

}  // namespace shell::gtk
