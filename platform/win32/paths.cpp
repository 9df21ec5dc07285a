// Target paths (backslashes, rooted at the device's disk) onto the Windows
// folder of the disk. Windows matches letters without regard to case itself.
#include <string>

#include "platform/portable/control.h"

namespace plat::host {

// Rebuilds the path part by part under the disk's root, so doubled separators and "." vanish: with
// root C:\disk, "\Apps\\.\a.exe" gives C:\disk\Apps\a.exe. On failure hostPath stays untouched.
bool MapTargetPath(const std::string& targetPath, std::string* hostPath) {
    std::string path = DiskRoot();
    std::string part;
    bool ok = true;
    auto flush = [&]() {
        // Refused, not resolved: even "a\..\b", which would stay on the disk, fails.
        if (part == "..") {
            ok = false;
        } else if (!part.empty() && part != ".") {
            path += '\\';
            path += part;
        }
        part.clear();
    };
    for (char c : targetPath) {
        if (c == '\\' || c == '/') {
            flush();
        } else if (c == '\0' || c == ':') {
            // A colon could name a drive or a stream, and a NUL would end the path early in Win32
            // calls.
            ok = false;
        } else {
            part.push_back(c);
        }
    }
    // The last part has no separator after it to flush it.
    flush();
    if (!ok) {
        return false;
    }
    *hostPath = path.size() == 2 && path[1] == ':' ? path + '\\' : path;
    return true;
}

bool HostToTargetPath(const std::string& hostPath, std::string* targetPath) {
    const std::string root = DiskRoot();
    if (hostPath.size() < root.size()) {
        return false;
    }
    // Only ASCII letters fold; other bytes must match exactly.
    for (size_t i = 0; i < root.size(); ++i) {
        char a = hostPath[i] == '/' ? '\\' : hostPath[i];
        char b = root[i] == '/' ? '\\' : root[i];
        if (a >= 'a' && a <= 'z') {
            a = static_cast<char>(a - 'a' + 'A');
        }
        if (b >= 'a' && b <= 'z') {
            b = static_cast<char>(b - 'a' + 'A');
        }
        if (a != b) {
            return false;
        }
    }
    std::string rest = hostPath.substr(root.size());
    // The root must end where a part ends: with root C:\disk, C:\disk2\a is refused.
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') {
        return false;
    }
    for (char& c : rest) {
        if (c == '/') {
            c = '\\';
        }
    }
    *targetPath = rest.empty() ? std::string("\\") : rest;
    return true;
}

}  // namespace plat::host
