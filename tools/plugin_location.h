// Where qtlconv finds the plug-in it loads when no --plugin is given.
#pragma once

#include <string>

namespace qtl::tools {

// The plug-in module of this build, looked for relative to the running
// program.
std::string DefaultPluginPath();

}  // namespace qtl::tools
