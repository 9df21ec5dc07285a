// The process entry of a program on Win32. Standard output and error carry
// the traces' bytes exactly (binary mode: UTF-8, "\r\n" as the program
// writes it), from before the first static object, which may trace; then
// the program's own entry takes over, and its end ends the process
// (ExitProcess: EndProcess in module.cpp).
#include <fcntl.h>
#include <io.h>

#include "platform/app.h"
#include "platform/module.h"

namespace {

struct BinaryStdio {
    BinaryStdio() {
        _setmode(1, _O_BINARY);
        _setmode(2, _O_BINARY);
    }
};

__attribute__((init_priority(101))) BinaryStdio gBinaryStdio;

}  // namespace

int main() {
    plat::ExitProcess(plat::ApplicationMain());
}
