// Target paths onto host files, opened in the same walk.
#pragma once

#include <string>

namespace plat::host {

// Opens the host file of a target path with open(2)'s flags (O_CLOEXEC is
// added), with the rules of MapTargetPath: no link on the way. A folder
// resolved just before is walked once, for the look-up and the open
// together. The descriptor, or -1.
int OpenTargetPath(const std::string& targetPath, int flags);

}  // namespace plat::host
