/*
 * Paints synthetic test images straight onto an X root window, with fixed geometry and fixed
 * random seeds so repeated runs give the same input. Each public function opens its own
 * connection, hands it to a painter in the unnamed namespace and closes it again. Flat shapes and
 * text go through server-side drawing calls, while per-pixel content is computed in a vector and
 * uploaded as one image.
 */
#include "desktop_picture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lab::bench {
namespace {

// Puts `pixels` (0xRRGGBB each, row by row) on the root at (x, y).
void put_pixels(::Display* display, int x, int y, int width, int height, std::vector<std::uint32_t> pixels) {
  // The image describes 32 bits per pixel and rows of width * 4 bytes, so the vector must hold
  // width * height entries with no padding.
  const int screen = DefaultScreen(display);
  ::XImage* image = ::XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                                   reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
  ::GC gc = ::XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  ::XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, x, y, width, height);
  ::XFreeGC(display, gc);
  // XDestroyImage frees the data pointer along with the structure, so without this line the
  // vector's buffer would be freed twice.
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  ::XSync(display, False);
}

void draw_desktop_on(::Display* display) {
  const ::Window root = DefaultRootWindow(display);
  ::GC gc = ::XCreateGC(display, root, 0, nullptr);
  // Leaves its colour set in the shared context, so the text below has to set its own foreground
  // after the fills.
  const auto fill = [&](int x, int y, int w, int h, unsigned long colour) {
    ::XSetForeground(display, gc, colour);
    ::XFillRectangle(display, root, gc, x, y, w, h);
  };
  fill(0, 0, kWidth, kHeight, 0x2d5f8b);        // wallpaper
  fill(0, kHeight - 40, kWidth, 40, 0x1e1e1e);  // task bar
  for (int i = 0; i < 8; ++i) fill(8 + i * 48, kHeight - 34, 36, 28, 0x3c78c8 + i * 0x080808);
  struct Panel {
    int x, y, w, h;
  };
  // Drawing order is stacking order: the second panel covers part of the first.
  for (const Panel& panel : {Panel{60, 50, 900, 640}, Panel{700, 220, 1000, 700}}) {
    fill(panel.x, panel.y, panel.w, panel.h, 0xf4f4f4);
    fill(panel.x, panel.y, panel.w, 30, 0xdadada);
    fill(panel.x + panel.w - 30, panel.y + 6, 18, 18, 0xd04040);
    ::XSetForeground(display, gc, 0x202020);
    // Keeps the rows inside the panel: a height of 640 gives (640 - 60) / 18 = 32 rows, the last
    // with its baseline at 54 + 31 * 18 = 612.
    for (int line = 0; line < (panel.h - 60) / 18; ++line) {
      const std::string text = "The quick brown fox jumps over the lazy dog 0123456789 (" + std::to_string(line) + ")";
      ::XDrawString(display, root, gc, panel.x + 16, panel.y + 54 + line * 18, text.c_str(),
                    static_cast<int>(text.size()));
    }
  }
  ::XFreeGC(display, gc);
  ::XSync(display, False);
  // A photo-like area: smooth colour fields with fine grain.
  constexpr int kPhotoWidth = 640, kPhotoHeight = 400;
  std::vector<std::uint32_t> photo(kPhotoWidth * kPhotoHeight);
  std::mt19937 random(5);
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      const double u = x / double(kPhotoWidth), v = y / double(kPhotoHeight);
      // One offset from -6 to 6 is shared by the three channels, so the grain changes brightness
      // more than hue.
      const int grain = static_cast<int>(random() % 13) - 6;
      const auto channel = [&](double value) {
        // Clamping keeps each channel within 8 bits; a larger value would spill into its neighbour
        // after the shift.
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(value) + grain, 0, 255));
      };
      photo[y * kPhotoWidth + x] = channel(120 + 100 * std::sin(u * 6 + v * 2)) << 16 |
                                   channel(140 + 80 * std::cos(v * 5 - u)) << 8 |
                                   channel(90 + 60 * std::sin(u * v * 9));
    }
  }
  // Goes last, over the upper right of the second panel.
  put_pixels(display, 1200, 80, kPhotoWidth, kPhotoHeight, std::move(photo));
}

void draw_noise_on(::Display* display) {
  std::vector<std::uint32_t> noise(std::size_t{kWidth} * kHeight);
  std::mt19937 random(17);
  // Keeps the 24 colour bits of each 32-bit random value.
  for (auto& pixel : noise) pixel = random() & 0xffffff;
  put_pixels(display, 0, 0, kWidth, kHeight, std::move(noise));
}

}  // namespace

bool draw_desktop(const std::string& display_name) {
  ::Display* display = ::XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  draw_desktop_on(display);
  ::XCloseDisplay(display);
  return true;
}

bool draw_noise(const std::string& display_name) {
  ::Display* display = ::XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  draw_noise_on(display);
  ::XCloseDisplay(display);
  return true;
}

}  // namespace lab::bench
