#pragma once

// The screen the student-app benchmarks picture, drawn on the X display
// `display_name` (1920 x 1080, depth 24): a desktop-like picture
// (wallpaper, a task bar, two window panels full of text, a photo-like
// area) or seeded noise. False when the display cannot be opened.

#include <string>

namespace lab::bench {

inline constexpr int kWidth = 1920, kHeight = 1080;

bool draw_desktop(const std::string& display_name);
bool draw_noise(const std::string& display_name);

}  // namespace lab::bench
