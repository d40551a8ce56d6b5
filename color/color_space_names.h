#pragma once
// The colour models' names, for code that shows or lists them without the models themselves
// (the plug-in's scripting terminology, its messages).

namespace fenk::color {

// The names a person reads, by colour-space id (see color_space in color/color_transform.h).
inline constexpr const char* color_space_names[9] = {"HSV", "HSV LOG", "HSV LOG2", "HSP", "HSP LOG",
                                                    "HSP LOG2", "HSL", "HSL LOG", "HSL LOG2"};

} // namespace fenk::color
