// Kickstand: starts the front end from the launcher's own folder in
// foreground mode ("-c manual") and ends. If a front end runs already, the
// one started here is its second instance, which only asks the running one
// to come forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kickstand {

// The front end's file name, beside the launcher.
constexpr char kFrontEnd[] = "QZOrvetta.exe";
// What the front end is given: a foreground start.
constexpr char kCommandLine[] = "-c manual";
// Path buffers hold this many characters of the target, terminator
// included.
constexpr size_t kPathChars = 260;
constexpr int kStartTries = 2;
constexpr uint32_t kRetryPauseMs = 500;
constexpr uint32_t kSettlePauseMs = 300;

// The front end's target path: the folder of moduleFileName (up to and
// including its last backslash) followed by kFrontEnd. False when the name
// has no backslash or when either path does not fit a buffer of
// kPathChars characters; nothing is started from such a path.
bool FrontEndPath(const std::string& moduleFileName, std::string* path);

// The whole program: at most kStartTries starts, then the settle pause,
// the handles closed. Returns the exit code, always 1.
int Run();

}  // namespace kickstand
