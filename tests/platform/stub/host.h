#pragma once
// The stub host's directory, held in memory: path to contents, as the stand-in names
// files ("C:\NAME"). For the program that runs the shared stand-in over it.

#include <functional>
#include <map>
#include <string>

namespace tambriol::platform::stub_host {

std::map<std::string, std::string, std::less<>>& Files();

}  // namespace tambriol::platform::stub_host
