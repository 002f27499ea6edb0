// Engine kind 54. On Windows it was the same engine as kind 5 built against a
// newer speech library; here both are speech-dispatcher, through fmSapi5.
#pragma once

#include "tradutor/fmsapi.h"

namespace FMSAPI54 {

fmsapi::Engine engine();

}  // namespace FMSAPI54
