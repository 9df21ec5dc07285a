// Settings of the host backend taken from the environment at the first use.
#pragma once

#include <string>

namespace plat::host {

// The value of an environment variable, empty when unset.
std::string EnvValue(const char* name);

}  // namespace plat::host
