// The program's entry, called by the platform's own entry once the process
// is set up and the static objects exist. Each program defines it.
#pragma once

namespace plat {

int ApplicationMain();

}  // namespace plat
