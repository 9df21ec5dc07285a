// The Win32 command line: the program token first (quoted when it holds
// spaces), then the text the program was given.
#pragma once

#include <string>

namespace plat::win32 {

// The text after the program token and the blanks that end it, as the
// system passes it to WinMain: "\"C:\\a b\\x.exe\" -c manual" gives
// "-c manual".
std::string AfterProgramToken(const std::string& commandLine);

// The command line that starts program with the text: the program token
// quoted, a blank, the text as it is (nothing when it is empty).
std::string JoinCommandLine(const std::string& program, const std::string& text);

}  // namespace plat::win32
