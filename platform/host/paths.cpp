// Target paths (backslashes, rooted at the device's disk, letters matched
// without regard to case) onto host paths below the disk folder.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/portable/control.h"

namespace plat::host {
namespace {

std::vector<std::string> SplitTarget(const std::string& target, bool* ok) {
    std::vector<std::string> parts;
    std::string part;
    *ok = true;
    auto flush = [&]() {
        if (part.empty() || part == ".") {
            part.clear();
            return;
        }
        if (part == "..") {
            *ok = false;
        }
        parts.push_back(part);
        part.clear();
    };
    for (char c : target) {
        if (c == '\\' || c == '/') {
            flush();
        } else if (c == '\0') {
            *ok = false;
        } else {
            part.push_back(c);
        }
    }
    flush();
    return parts;
}

// The entry of the folder whose name equals name without regard to case;
// the exact name wins.
bool FindEntry(const std::string& folder, const std::string& name, std::string* found) {
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = false;
    while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

bool MapTargetPath(const std::string& targetPath, std::string* hostPath) {
    bool ok = true;
    std::vector<std::string> parts = SplitTarget(targetPath, &ok);
    if (!ok) {
        return false;
    }
    std::string path = DiskRoot();
    bool exists = true;
    for (const std::string& part : parts) {
        std::string name = part;
        if (exists) {
            exists = FindEntry(path, part, &name);
            if (exists) {
                // Never follow a link out of the disk.
                struct stat st {};
                if (lstat((path + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    return false;
                }
            }
        }
        path += "/";
        path += exists ? name : part;
    }
    *hostPath = path;
    return true;
}

bool HostToTargetPath(const std::string& hostPath, std::string* targetPath) {
    std::string root = DiskRoot();
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    if (hostPath.size() <= root.size() || hostPath.compare(0, root.size(), root) != 0 ||
        hostPath[root.size()] != '/') {
        return false;
    }
    std::string rest = hostPath.substr(root.size());
    for (char& c : rest) {
        if (c == '/') {
            c = '\\';
        }
    }
    *targetPath = rest;
    return true;
}

}  // namespace plat::host
