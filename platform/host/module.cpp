// The program's own file name (as a target path) and its command line.
#include "platform/module.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/env.h"
#include "platform/portable/control.h"
#include "platform/portable/module_state.h"

namespace plat::host {
namespace {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string DefaultModule() {
    std::string v = EnvValue("HEADUNIT_MODULE");
    if (!v.empty()) {
        return v;
    }
    const std::string exe = ExecutablePath();
    std::string target;
    if (HostToTargetPath(exe, &target)) {
        return target;
    }
    std::string name = exe.substr(exe.find_last_of('/') + 1);
    if (name.empty()) {
        name = "QZOrvetta";
    }
    return "\\Apps\\Orvetta\\" + name + ".exe";
}

// The text after the program name: the arguments joined by single spaces.
// A launcher that passes "-c manual" as one argument gets it back as it is.
std::string DefaultCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first = all.find('\0');
    if (first == std::string::npos || first + 1 >= all.size()) {
        return std::string();
    }
    std::string rest = all.substr(first + 1);
    if (!rest.empty() && rest.back() == '\0') {
        rest.pop_back();
    }
    for (char& c : rest) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return rest;
}

void EndProcess(int code) {
    std::exit(code);
}

}  // namespace plat::host
