// A stand-in for the front end on a test disk: adds one line per start to
// started.txt on the disk, holding its arguments each in brackets, so a
// test sees exactly what the launcher passed and how it was split. The file
// is replaced whole (written aside, then renamed over), so a reader finds
// it either absent or with complete lines, never created but not yet
// written.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    // Starts at the same time take turns.
    const std::string lockPath = std::string(disk) + "/started.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    text += line;
    const std::string aside = path + "." + std::to_string(getpid());
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    const bool ok = out.good() && std::rename(aside.c_str(), path.c_str()) == 0;
    close(lock);
    return ok ? 0 : 2;
}
