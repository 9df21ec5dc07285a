// Files of the device's disk through Win32: FindFirstFileW for attributes
// (Wine takes them from the Unix file: folders, read-only from the owner's
// write bit, hidden for dot-files, the rest from its DOS attribute), and
// CreateFileW/ReadFile for reading.
#include "platform/file.h"

#include <string>

#include "platform/portable/control.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat {

// Succeeds when the path maps to the disk and something is found there, folders included. A null
// attributes pointer turns the call into a plain existence test.
bool FindFirstFileAttributes(const std::string& targetPath, uint32_t* attributes) {
    std::string path;
    if (!host::MapTargetPath(targetPath, &path)) {
        return false;
    }
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(win32::Widen(path).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::FindClose(find);
    // Bits outside this set are dropped before the caller sees them. A file with only the
    // compressed bit (0x800) masks to 0 and is reported as FILE_ATTRIBUTE_NORMAL (0x80), so a
    // success never yields 0.
    const uint32_t known = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
    uint32_t a = data.dwFileAttributes & known;
    if (a == 0) {
        a = FILE_ATTRIBUTE_NORMAL;
    }
    if (attributes != nullptr) {
        *attributes = a;
    }
    return true;
}

// The old file is closed first, so after any failure the stream is closed and Seek and Read refuse
// to work.
bool ReadFileStream::Open(const std::string& targetPath) {
    Close();
    std::string path;
    if (!host::MapTargetPath(targetPath, &path)) {
        return false;
    }
    HANDLE h = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Folders are refused here, on the opened handle, before impl_ takes ownership of it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) == FALSE ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return false;
    }
    impl_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

// The Win32 offset is signed: a larger value would turn negative in the cast below.
bool ReadFileStream::Seek(uint64_t offset) {
    if (impl_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(impl_), to, nullptr, FILE_BEGIN) != FALSE;
}

// Repeats short reads until size is reached. With 4096 bytes left and 10000 asked for, the first
// pass gets 4096, the second gets 0, and 4096 is returned. An error also ends the loop, so a short
// count does not tell it from the end of the file.
uint32_t ReadFileStream::Read(void* buffer, uint32_t size) {
    if (impl_ < 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t done = 0;
    while (done < size) {
        DWORD n = 0;
        if (::ReadFile(reinterpret_cast<HANDLE>(impl_), static_cast<char*>(buffer) + done,
                       size - done, &n, nullptr) == FALSE ||
            n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

void ReadFileStream::Close() {
    if (impl_ >= 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(impl_));
        // The reset makes a second Close do nothing, where closing the same value twice could hit
        // a handle reused since.
        impl_ = -1;
    }
}

}  // namespace plat
