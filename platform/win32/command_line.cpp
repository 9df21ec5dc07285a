#include "platform/win32/command_line.h"

namespace plat::win32 {

std::string AfterProgramToken(const std::string& commandLine) {
    size_t i = 0;
    // The token ends at the first blank outside quotes; quotes do not nest
    // and no escape applies to it (as the Windows loader splits it).
    bool quoted = false;
    for (; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break;
        }
    }
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) {
        ++i;
    }
    return commandLine.substr(i);
}

std::string JoinCommandLine(const std::string& program, const std::string& text) {
    std::string line = "\"" + program + "\"";
    if (!text.empty()) {
        line += ' ';
        line += text;
    }
    return line;
}

}  // namespace plat::win32
