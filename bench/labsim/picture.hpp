#pragma once

// The simulated PCs' thumbnail: one fixed small JPEG (a flat grey 8 x 8
// picture) with a comment segment that pads it to a thumbnail's size and
// carries the moment it was sent, so that a console can tell how long the
// hub took to relay it. Both ends run in labsim, on one steady clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lab::labsim {

// A valid JPEG of `size` bytes (at least its 150 or so without padding).
std::string padded_jpeg(std::size_t size);

// `jpeg` (a whole JPEG file) with the same stamp segment right after its
// start of image, so stamp_picture and picture_frame_stamp work on it too.
std::string stampable_jpeg(std::string_view jpeg);

// Writes `sent_ns` into a picture made by padded_jpeg or stampable_jpeg.
void stamp_picture(std::string& picture, std::uint64_t sent_ns);

// The moment stamped into the picture of a console's picture frame; none
// when the frame is not one labsim sent.
std::optional<std::uint64_t> picture_frame_stamp(std::string_view frame);

// The steady clock in nanoseconds.
std::uint64_t steady_ns();

}  // namespace lab::labsim
