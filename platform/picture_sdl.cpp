/*
 * Loads a picture in any SDL2_image format, converts it to 24-bit BGR for SDL_SaveBMP, and frees
 * both surfaces on every path.
 */
#include <SDL.h>
#include <SDL_image.h>

#include "platform/picture.h"

namespace platform {

bool pictureToBmp(const std::string& source, const std::string& bmpPath) {
  SDL_Surface* picture = IMG_Load(source.c_str());
  if (!picture) return false;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_BGR24, 0);
  SDL_FreeSurface(picture);
  if (!rgb) return false;
  bool ok = SDL_SaveBMP(rgb, bmpPath.c_str()) == 0;
  SDL_FreeSurface(rgb);
  return ok;
}

}  // namespace platform
