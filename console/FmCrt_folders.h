// Where the family's folder and its machine settings are, from the folder of
// the running program's file: the build folder holds everything beside its
// programs; a program installed as PREFIX/bin/NAME has its family folder in
// PREFIX/lib/falmira.
#pragma once

#include <string>
#include <vector>

namespace FmCrt {

struct FamilyLayout {
  bool installed = false;
  std::string family;  // what programDirectory() gives
  // Where the family keeps its own machine settings (etc/falmira), in the
  // order they are looked in.
  std::vector<std::string> machineSettings;
};

// The layout of the family whose program runs from `programFolder`.
FamilyLayout familyLayoutOf(const std::string& programFolder);
const FamilyLayout& familyLayout();  // of the running program

}  // namespace FmCrt
