/*
 * Lays out the device's disk as a folder of the host and edits the text files on it. PrepareDisk
 * fills an empty folder from the assets, then refreshes the programs from the build. The read
 * calls turn INI and registry text into JSON, passing names and texts through ShownText so that
 * bytes outside UTF-8 still show. The write calls share EditIni, which locks, reads, edits in
 * memory and replaces the file in one go. Paths of the device go through HostPath first, which
 * relies on the disk root being set before.
 */
#include "sim/headunit/files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/byte_order.h"
#include "platform/host/file_write.h"
#include "platform/portable/control.h"
#include "platform/portable/ini_document.h"
#include "platform/portable/ini_edit.h"
#include "platform/portable/registry_file.h"
#include "platform/registry.h"

namespace headunit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A regular file read with plain calls: a folder, a device or a read error
// is a failure, never an exception.
bool ReadWhole(const std::string& path, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the one that is read even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The caller's string is touched only once the file is known to be regular. After a read error
    // it may hold a part of the file, so it counts only when the result is true.
    out->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal that interrupts the read is not an error of the file, so the same read is
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return false;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// A file of the folder whose name matches without regard to case.
std::string FindInFolder(const std::string& folder, const std::string& name) {
    std::error_code ec;
    // With an error code given, a folder that cannot be opened yields an iterator already at its
    // end, so a missing folder gives the same empty result as a name not found.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) {
            return e.path().string();
        }
    }
    return std::string();
}

// The whole file goes through memory, so the target is replaced only after the source has been
// read to its end. The mode is set last, on the file that now has the target's name.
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
    // Something at root that is no folder counts as not empty. PrepareDisk then skips the layout
    // and stops at its own check that root is a folder.
    return fs::is_directory(root, ec) &&
           fs::directory_iterator(root, ec) == fs::directory_iterator();
}

// The length of the UTF-8 sequence at text[i], 0 when it is not one (a stray
// byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8Length(const std::string& text, size_t i) {
    // Plain char may be signed, and 0xC3 would then be negative and fall under the ASCII test
    // below. The cast keeps bytes in the range 0 to 255.
    const auto at = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) {
        return 1;
    }
    size_t n = 0;
    // Bounds of the second byte, which is where the special cases show. E0 80 is overlong because
    // E0 needs at least A0, ED A0 would begin a surrogate, and F4 90 would lie past U+10FFFF.
    // Later bytes have the plain range 80 to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so the second byte is looked at only when the text holds the
    // whole sequence. With C3 as the last byte, i + 2 is past the end and the result is 0.
    if (i + n > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

// A text of a file as the API shows it: UTF-8 as it is, every byte that is
// not part of a UTF-8 character as "\xHH" (two upper-case hex digits).
std::string ShownText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escaped;
            // Only the one bad byte is skipped, so a good character right after it is still found.
            // The bytes C3 41 come out as \xC3 followed by A.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// An INI file of the disk, bounded as the programs read it; empty when it is
// missing or refused.
bool ReadIni(const std::string& hostPath, std::string* text) {
    std::string why;
    return plat::host::ReadFileBounded(hostPath, plat::host::IniDocument::kMaxBytes, text, nullptr,
                                       &why) == plat::host::FileReadResult::kRead;
}

json IniToJson(const std::string& hostPath) {
    json out = json::object();
    std::string text;
    plat::host::IniDocument doc;
    // A missing, refused or unparsable file gives an empty object, so the caller of the API gets
    // an answer in each case but cannot tell them apart.
    if (!ReadIni(hostPath, &text) || !doc.Load(text.data(), text.size())) {
        return out;
    }
    for (const std::string& section : doc.SectionNames()) {
        json keys = json::object();
        const uint32_t n = doc.KeyCount(section.c_str());
        for (uint32_t i = 0; i < n; ++i) {
            const char* key = doc.KeyName(section.c_str(), i);
            std::string value;
            if (key != nullptr && doc.Get(section.c_str(), key, &value)) {
                // The lookup uses the raw key and only the shown copy is escaped. Looking up the
                // escaped name would miss a key that holds bytes outside UTF-8.
                keys[ShownText(key)] = ShownText(value);
            }
        }
        out[ShownText(section)] = keys;
    }
    return out;
}

// Changes values of the INI file at hostPath under its write lock, each in
// its own line, every other byte kept. edit applies the changes to the text
// and says what went wrong.
template <typename Edit>
bool EditIni(const std::string& hostPath, const std::string& label, Edit edit, std::string* error) {
    // HostPath answers with an empty string for a target path it cannot map, which is caught here
    // before any folder is made.
    if (hostPath.empty()) {
        *error = "no place for " + label;
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(hostPath).parent_path(), ec);
    plat::host::FileWriteLock lock;
    std::string why;
    // The lock object lives until the function returns, so reading, editing and replacing are one
    // step for other writers that take the same lock. Without it a change made between the read
    // and the replacement would be lost.
    if (!lock.Take(hostPath, &why)) {
        *error = label + ": " + why;
        return false;
    }
    std::string text;
    const plat::host::FileReadResult read = plat::host::ReadFileBounded(
        hostPath, plat::host::IniDocument::kMaxBytes, &text, nullptr, &why);
    plat::host::IniDocument doc;
    // A file that is too large or does not parse is left as it is, since an edit could damage text
    // that was not understood. A result other than the refusals here and below goes on to the
    // edit.
    if (read == plat::host::FileReadResult::kTooLarge ||
        (read == plat::host::FileReadResult::kRead && !doc.Load(text.data(), text.size()))) {
        *error = label + " does not parse";
        return false;
    }
    if (read == plat::host::FileReadResult::kFailed) {
        *error = label + ": " + why;
        return false;
    }
    const std::string before = text;
    // The edit works on the copy in memory, so when it fails halfway none of its changes reach the
    // disk.
    if (!edit(&text, error)) {
        return false;
    }
    // Setting a value to what it already is leaves the text equal, and then the file is not
    // replaced at all.
    if (text != before && !plat::host::ReplaceFileAtomically(hostPath, text, &why)) {
        *error = label + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

// An empty result means that the path could not be mapped.
std::string HostPath(const std::string& targetPath) {
    std::string host;
    if (!plat::host::MapTargetPath(targetPath, &host)) {
        return std::string();
    }
    return host;
}

bool WriteFileAtomically(const std::string& hostPath, const std::string& bytes,
                         std::string* error) {
    std::error_code ec;
    // The error code is not looked at here: a folder that could not be made shows as a failure of
    // the replacement, which also gives the reason.
    fs::create_directories(fs::path(hostPath).parent_path(), ec);
    std::string why;
    if (!plat::host::ReplaceFileAtomically(hostPath, bytes, &why)) {
        *error = "cannot write " + fs::path(hostPath).filename().string() + ": " + why;
        return false;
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
    // Only an empty disk gets the assets. On later starts the settings, the start list and the
    // registry on it are kept with the changes made since.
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
            // A missing asset is only logged and the layout goes on, while one that is there but
            // cannot be copied ends it.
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
    // The programs, from the build beside this simulator: the Linux ones, or
    // the Windows ones (QZOrvetta.exe, Kickstand.exe) that run under Wine.
    const struct {
        const char* build;
        const char* target;
    } programs[] = {{"QZOrvetta", kFrontEnd}, {"Kickstand", kLauncher}};
    for (const auto& p : programs) {
        std::string from = programsDir + "/" + p.build;
        struct stat src {};
        // The plain name is tried first, then the same name with .exe. A folder with the plain
        // name does not count as the program.
        if (::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
            from += ".exe";
        }
        if (::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
            log->push_back(std::string("no ") + p.build + " beside the simulator");
            continue;
        }
        std::string to = HostPath(p.target);
        if (to.empty()) {
            to = program + "/" + p.build + ".exe";
        }
        struct stat dst {};
        // A copy carries the time it was made, so it is normally newer than its source. Built at
        // 100 and copied at 200, the program is skipped; rebuilt at 300, it is copied again. A
        // different size also forces the copy.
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
    // The JSON library makes an object of a list whose items are all pairs beginning with a text,
    // so the two file names become keys here.
    return {{"DvrSet.ini", IniToJson(HostPath(kSettingsFile))},
            {"index.ini", IniToJson(HostPath(kStartList))}};
}

// Changes are grouped by file, so each file is locked and replaced once however many values
// change. DvrSet.ini is finished before index.ini is begun, so a failure on the second leaves the
// first already written.
bool WriteSettings(const std::vector<api::IniChange>& changes, std::string* error) {
    for (const char* file : {"DvrSet.ini", "index.ini"}) {
        bool any = false;
        for (const api::IniChange& c : changes) {
            any = any || c.file == file;
        }
        if (!any) {
            continue;
        }
        const std::string path =
            HostPath(file == std::string("DvrSet.ini") ? kSettingsFile : kStartList);
        auto edit = [&](std::string* text, std::string* why) {
            for (const api::IniChange& c : changes) {
                // Changes are applied in the order given, so of two for the same key the later one
                // stands. A single refused change drops the whole edit of this file.
                if (c.file == file && plat::host::SetIniValue(text, c.section.c_str(),
                                                              c.key.c_str(), c.value.c_str()) ==
                                          plat::host::IniEditResult::kRefused) {
                    *why = "cannot write " + c.section + "/" + c.key + " into " + file;
                    return false;
                }
            }
            return true;
        };
        if (!EditIni(path, file, edit, error)) {
            return false;
        }
    }
    return true;
}

json ReadRegistry() {
    json out = json::object();
    std::string text;
    std::vector<plat::host::RegistryKeyData> keys;
    // The registry file is read under the same size bound as the INI files.
    if (!ReadIni(HostPath(kRegistryFile), &text) ||
        !plat::host::ParseRegistryText(text.data(), text.size(), &keys)) {
        return out;
    }
    for (const plat::host::RegistryKeyData& key : keys) {
        json values = json::object();
        for (const plat::host::RegistryValue& v : key.values) {
            const std::string name = ShownText(v.name);
            // A number must have exactly four bytes, lowest first: 10 00 00 00 shows as 16. A
            // REG_DWORD of another length falls through to the hex form, so its bytes still show.
            if (v.type == plat::REG_DWORD && v.data.size() == 4) {
                values[name] = base::GetLe32(v.data.data());
            } else if (v.type == plat::REG_SZ) {
                std::string s(v.data.begin(), v.data.end());
                // Stored text may end in zero bytes, which would otherwise show up in the JSON
                // text. Those inside the text stay.
                while (!s.empty() && s.back() == '\0') {
                    s.pop_back();
                }
                values[name] = ShownText(s);
            } else {
                std::string hex = "hex:";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    char b[4];
                    // The comma goes before each byte but the first, so 01 AB gives hex:01,ab and
                    // no data gives just hex:. The buffer just fits a comma, two digits and the
                    // closing zero.
                    std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", v.data[i]);
                    hex += b;
                }
                values[name] = hex;
            }
        }
        out[ShownText(key.path)] = values;
    }
    return out;
}

bool WriteRegistry(const std::vector<api::RegistryChange>& changes, std::string* error) {
    auto edit = [&](std::string* text, std::string* why) {
        for (const api::RegistryChange& c : changes) {
            // The registry file is edited as INI text: the key path is the section, the value's
            // name is the key. The entry goes in as it stands, so it must already be in the file's
            // own notation.
            if (plat::host::SetIniValue(text, c.key.c_str(), c.name.c_str(), c.entry.c_str()) ==
                plat::host::IniEditResult::kRefused) {
                *why = "cannot write " + c.key + "/" + c.name;
                return false;
            }
        }
        return true;
    };
    return EditIni(HostPath(kRegistryFile), "the registry file", edit, error);
}

}  // namespace headunit
