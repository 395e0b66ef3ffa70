// The program's icon: one drawing, at the four sizes of the icon file.
#pragma once
#include <string_view>
#include <vector>

namespace ostrel {

// The icon drawn at `size` pixels, straight RGBA: a rising chart on a blue tile with rounded,
// transparent corners.
std::vector<unsigned char> program_icon_rgba(int size);

// The sizes of the icon file, in its order.
inline constexpr int kProgramIconSizes[] = {16, 24, 32, 48};

// The ICO file compiled into the program (PNG-stored images of kProgramIconSizes).
std::string_view program_icon_ico();

}  // namespace ostrel
