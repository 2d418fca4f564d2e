#pragma once

namespace folioshear {

// The pointer values of the window and of its list, named once for every file that sets or
// tests them.
namespace pointer {
// The platform's default pointer.
inline constexpr int kDefault = 0;
// The plain arrow.
inline constexpr int kArrow = 1;
// The hourglass: a command is at work, and the hover rules leave it alone.
inline constexpr int kBusy = 11;
// The program's own image: the hand over the buttons, the drag icon over the list.
inline constexpr int kCustom = 99;
}  // namespace pointer

}  // namespace folioshear
