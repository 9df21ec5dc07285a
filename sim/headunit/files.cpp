#include "sim/headunit/files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/byte_order.h"
#include "platform/portable/control.h"
#include "platform/portable/ini_document.h"
#include "platform/portable/registry_file.h"
#include "platform/registry.h"

namespace headunit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

// A file of the folder whose name matches without regard to case.
std::string FindInFolder(const std::string& folder, const std::string& name) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) {
            return e.path().string();
        }
    }
    return std::string();
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode, std::string* error) {
    std::string bytes;
    if (!ReadWhole(from, &bytes)) {
        *error = "cannot read " + from;
        return false;
    }
    if (!WriteFileAtomically(to, bytes, error)) {
        return false;
    }
    ::chmod(to.c_str(), mode);
    return true;
}

bool FolderIsEmpty(const std::string& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        return true;
    }
    return fs::is_directory(root, ec) &&
           fs::directory_iterator(root, ec) == fs::directory_iterator();
}

json IniToJson(const std::string& hostPath) {
    json out = json::object();
    std::string text;
    plat::host::IniDocument doc;
    if (!ReadWhole(hostPath, &text) || !doc.Load(text.data(), text.size())) {
        return out;
    }
    for (const std::string& section : doc.SectionNames()) {
        json keys = json::object();
        const uint32_t n = doc.KeyCount(section.c_str());
        for (uint32_t i = 0; i < n; ++i) {
            const char* key = doc.KeyName(section.c_str(), i);
            std::string value;
            if (key != nullptr && doc.Get(section.c_str(), key, &value)) {
                keys[key] = value;
            }
        }
        out[section] = keys;
    }
    return out;
}

}  // namespace

std::string HostPath(const std::string& targetPath) {
    std::string host;
    if (!plat::host::MapTargetPath(targetPath, &host)) {
        return std::string();
    }
    return host;
}

bool WriteFileAtomically(const std::string& hostPath, const std::string& bytes,
                         std::string* error) {
    const fs::path path(hostPath);
    const std::string folder = path.parent_path().string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string temp = hostPath + ".tmp-" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), hostPath.c_str()) != 0) {
        *error = "cannot write " + hostPath + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool PrepareDisk(const std::string& root, const std::string& assets, const std::string& programsDir,
                 std::vector<std::string>* log, std::string* error) {
    std::error_code ec;
    const bool empty = FolderIsEmpty(root);
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) {
        *error = "cannot make the disk folder " + root;
        return false;
    }
    const std::string apps = root + "/Apps";
    const std::string program = apps + "/Orvetta";
    if (empty) {
        fs::create_directories(program, ec);
        if (!fs::is_directory(assets, ec)) {
            *error = "no assets folder at " + assets + " (use --assets)";
            return false;
        }
        struct Item {
            const char* name;
            std::string to;
        };
        const Item items[] = {
            {"index.ini", apps + "/index.ini"},
            {"DvrSet.ini", program + "/DvrSet.ini"},
            {"QZOrvetta_Language.ini", program + "/QZOrvetta_Language.ini"},
            {"button.wav", program + "/button.wav"},
            {"Registry.ini", root + "/Registry.ini"},
        };
        for (const Item& item : items) {
            const std::string from = FindInFolder(assets, item.name);
            if (from.empty()) {
                log->push_back(std::string("assets hold no ") + item.name);
                continue;
            }
            if (!CopyFile(from, item.to, 0644, error)) {
                return false;
            }
        }
        const std::string bitmaps = FindInFolder(assets, "OSDBMP");
        if (!bitmaps.empty()) {
            fs::copy(bitmaps, program + "/OSDBMP", fs::copy_options::recursive, ec);
            if (ec) {
                *error = "cannot copy the bitmaps: " + ec.message();
                return false;
            }
        } else {
            log->push_back("assets hold no OSDBMP folder");
        }
        // Without a start list from the assets the shell starts the front
        // end at boot, as the unit comes from the factory.
        if (!fs::exists(apps + "/index.ini", ec) &&
            !WriteFileAtomically(apps + "/index.ini", "[Run]\r\nOrvetta=Orvetta\\QZOrvetta.exe\r\n",
                                 error)) {
            return false;
        }
        log->push_back("laid out the disk from " + assets);
    }
    // The programs, from the build beside this simulator.
    const struct {
        const char* build;
        const char* target;
    } programs[] = {{"QZOrvetta", kFrontEnd}, {"Kickstand", kLauncher}};
    for (const auto& p : programs) {
        const std::string from = programsDir + "/" + p.build;
        struct stat src {};
        if (::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
            log->push_back(std::string("no ") + p.build + " beside the simulator");
            continue;
        }
        std::string to = HostPath(p.target);
        if (to.empty()) {
            to = program + "/" + p.build + ".exe";
        }
        struct stat dst {};
        if (::stat(to.c_str(), &dst) == 0 && dst.st_size == src.st_size &&
            dst.st_mtime >= src.st_mtime) {
            continue;
        }
        if (!CopyFile(from, to, 0755, error)) {
            return false;
        }
        log->push_back(std::string("installed ") + p.target);
    }
    return true;
}

json ReadSettings() {
    return {{"DvrSet.ini", IniToJson(HostPath(kSettingsFile))},
            {"index.ini", IniToJson(HostPath(kStartList))}};
}

bool WriteSettings(const std::vector<api::IniChange>& changes, std::string* error) {
    for (const char* file : {"DvrSet.ini", "index.ini"}) {
        const std::string path =
            HostPath(file == std::string("DvrSet.ini") ? kSettingsFile : kStartList);
        bool any = false;
        for (const api::IniChange& c : changes) {
            any = any || c.file == file;
        }
        if (!any) {
            continue;
        }
        if (path.empty()) {
            *error = std::string("no place for ") + file;
            return false;
        }
        std::string text;
        ReadWhole(path, &text);
        plat::host::IniDocument doc;
        if (!doc.Load(text.data(), text.size())) {
            *error = std::string(file) + " does not parse";
            return false;
        }
        for (const api::IniChange& c : changes) {
            if (c.file == file && doc.Set(c.section.c_str(), c.key.c_str(), c.value.c_str()) ==
                                      plat::host::IniDocument::SetResult::kRefused) {
                *error = "cannot write " + c.section + "/" + c.key + " into " + file;
                return false;
            }
        }
        if (!WriteFileAtomically(path, doc.Save(), error)) {
            return false;
        }
    }
    return true;
}

json ReadRegistry() {
    json out = json::object();
    std::string text;
    std::vector<plat::host::RegistryKeyData> keys;
    if (!ReadWhole(HostPath(kRegistryFile), &text) ||
        !plat::host::ParseRegistryText(text.data(), text.size(), &keys)) {
        return out;
    }
    for (const plat::host::RegistryKeyData& key : keys) {
        json values = json::object();
        for (const plat::host::RegistryValue& v : key.values) {
            if (v.type == plat::REG_DWORD && v.data.size() == 4) {
                values[v.name] = base::GetLe32(v.data.data());
            } else if (v.type == plat::REG_SZ) {
                std::string s(v.data.begin(), v.data.end());
                while (!s.empty() && s.back() == '\0') {
                    s.pop_back();
                }
                values[v.name] = s;
            } else {
                std::string hex = "hex:";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    char b[4];
                    std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", v.data[i]);
                    hex += b;
                }
                values[v.name] = hex;
            }
        }
        out[key.path] = values;
    }
    return out;
}

bool WriteRegistry(const std::vector<api::RegistryChange>& changes, std::string* error) {
    const std::string path = HostPath(kRegistryFile);
    if (path.empty()) {
        *error = "no place for the registry";
        return false;
    }
    std::string text;
    ReadWhole(path, &text);
    plat::host::IniDocument doc;
    if (!doc.Load(text.data(), text.size())) {
        *error = "the registry file does not parse";
        return false;
    }
    for (const api::RegistryChange& c : changes) {
        if (doc.Set(c.key.c_str(), c.name.c_str(), c.entry.c_str()) ==
            plat::host::IniDocument::SetResult::kRefused) {
            *error = "cannot write " + c.key + "/" + c.name;
            return false;
        }
    }
    return WriteFileAtomically(path, doc.Save(), error);
}

}  // namespace headunit
