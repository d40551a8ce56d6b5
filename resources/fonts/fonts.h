#pragma once
// The editor's two font faces, compiled into the library at build time: Liberation Sans
// Regular for text and Font Awesome 5 Free Solid for icons (licences beside this file).
#include <span>

namespace zem::resources {

// TrueType bytes of Liberation Sans Regular.
std::span<const unsigned char> text_face();
// TrueType bytes of Font Awesome 5 Free Solid (fa-solid-900.ttf).
std::span<const unsigned char> icon_face();

} // namespace zem::resources
