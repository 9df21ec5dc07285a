// The process entry of a program on the host: the static objects exist by
// now (the backend sets itself up at its first use, which may come from
// them); the program's own entry takes over.
#include "platform/app.h"

int main() {
    return plat::ApplicationMain();
}
