// Pictures of the common types (JPEG, PNG, GIF, BMP...) decoded with
// SDL2_image, for the console's picture overlay.
#pragma once

#include <string>

namespace platform {

// Decodes `source` and writes it as a 24-bit BMP file; false when it cannot.
bool pictureToBmp(const std::string& source, const std::string& bmpPath);

}  // namespace platform
