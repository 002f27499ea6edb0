// The details script that rvinfo runs: its lines, in order, from line 1.
#pragma once

#include <iterator>
#include <string>
#include <vector>

namespace rvinfo {

std::vector<std::string> builtInScript();

}  // namespace rvinfo
