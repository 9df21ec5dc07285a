// Files on the device's disk, named by target paths (backslashes, rooted at
// the disk; letters matched without regard to case, as on the target).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// FindFirstFile and FindClose in one: the attributes of the entry the path
// names. False when nothing is found.
bool FindFirstFileAttributes(const std::string& targetPath, uint32_t* attributes);

// A file opened for reading as bytes ("rb").
class ReadFileStream {
  public:
    ReadFileStream() = default;
    ~ReadFileStream() { Close(); }
    ReadFileStream(const ReadFileStream&) = delete;
    ReadFileStream& operator=(const ReadFileStream&) = delete;

    bool Open(const std::string& targetPath);
    // Position from the start of the file.
    bool Seek(uint64_t offset);
    // Returns the number of bytes read (short at the end of the file).
    uint32_t Read(void* buffer, uint32_t size);
    void Close();
    bool IsOpen() const { return impl_ >= 0; }

  private:
    std::intptr_t impl_ = -1;  // the backend's descriptor
    void* block_ = nullptr;    // the backend's read-ahead, when it keeps one
};

}  // namespace plat
