/*
 * Copies a directory tree into a new folder, using hard links for the files of a few system
 * folders where it can. CopyPrefix walks the source, folders before their contents, asks
 * IsLinkedInPrefixCopy about each relative path and hands the entry to CopyEntry. The first error
 * ends the walk, and the partial copy is removed.
 */
#include "sim/headunit/prefix_copy.h"

#include <filesystem>
#include <system_error>

namespace headunit {
namespace fs = std::filesystem;

namespace {

// Matched as case-sensitive prefixes of the relative path; the closing slash keeps a sibling such
// as system32x/ out. A linked file shares its data with the source, so a write in place shows in
// both.
constexpr const char* kLinkedFolders[] = {
    "drive_c/windows/system32/",
    "drive_c/windows/syswow64/",
    "drive_c/windows/winsxs/",
};

bool CopyEntry(const fs::directory_entry& entry, const fs::path& target, bool link,
               std::error_code& ec) {
    // Does not follow links, so a link to a folder is copied as a link and not made into a folder.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) {
        return false;
    }
    if (fs::is_symlink(status)) {
        fs::copy_symlink(entry.path(), target, ec);
    } else if (fs::is_directory(status)) {
        fs::create_directory(target, ec);
    } else if (fs::is_regular_file(status)) {
        if (link) {
            fs::create_hard_link(entry.path(), target, ec);
            if (!ec) {
                return true;
            }
            // Another file system, or too many links: a plain copy.
            ec.clear();
        }
        fs::copy_file(entry.path(), target, ec);
    }
    // Sockets, fifos and the like are a running server's, not the prefix's.
    return !ec;
}

}  // namespace

bool IsLinkedInPrefixCopy(const std::string& relative) {
    for (const char* folder : kLinkedFolders) {
        if (relative.rfind(folder, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool CopyPrefix(const std::string& from, const std::string& to, std::string* error) {
    std::error_code ec;
    const fs::path source(from);
    // create_directory also returns false, with no error set, when the folder exists: an existing
    // target is refused before the cleanup below could remove it, and the message then carries no
    // reason.
    if (!fs::is_directory(source, ec) || !fs::create_directory(to, ec)) {
        *error = "cannot copy the prefix " + from + " to " + to +
                 (ec ? ": " + ec.message() : std::string());
        return false;
    }
    std::string why;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(source).generic_string();
        const fs::path target = fs::path(to) / relative;
        if (!CopyEntry(*it, target, IsLinkedInPrefixCopy(relative), ec)) {
            why = "cannot copy " + it->path().string() + ": " + ec.message();
            break;
        }
    }
    // why is still empty when the walk itself failed and not the copy of one entry.
    if (ec) {
        *error = why.empty() ? "cannot copy the prefix " + from + ": " + ec.message() : why;
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return false;
    }
    return true;
}

}  // namespace headunit
