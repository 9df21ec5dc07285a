// A stand-in for the front end on a test disk: appends one line per start
// to started.txt on the disk, holding its arguments each in brackets, so a
// test sees exactly what the launcher passed and how it was split.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* disk = std::getenv("HEADUNIT_DISK");
    if (disk == nullptr) {
        return 2;
    }
    std::string line = std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) {
        line += " [";
        line += argv[i];
        line += "]";
    }
    line += "\n";
    const std::string path = std::string(disk) + "/started.txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 2;
    }
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok ? 0 : 2;
}
