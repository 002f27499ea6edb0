/*
 * Engine kind 54 returns whatever fmSapi5::engine() builds for kind 5.
 */
#include "tradutor/FMSAPI54.h"

#include "tradutor/fmSapi5.h"

namespace FMSAPI54 {

fmsapi::Engine engine() { return fmSapi5::engine(); }

}  // namespace FMSAPI54
