/* Preloaded into the Wine processes of the simulated unit: a pty has no
 * modem lines and refuses TIOCMGET, which makes Wine's WaitCommEvent fail
 * for line events and return at once. On a terminal that refuses it,
 * TIOCMGET answers with the lines of a connected device (CTS, DSR,
 * carrier); every other call goes through unchanged. 32-bit programs of a
 * 64-bit time ABI call __ioctl_time64, the others ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFn)(int, unsigned long, ...);

/* The next definition of NAME in the search order, looked up once. */
static int Answer(IoctlFn* real, const char* name, int fd, unsigned long request, void* arg) {
    if (*real == NULL) {
        *real = (IoctlFn)dlsym(RTLD_NEXT, name);
    }
    if (*real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int rc = (*real)(fd, request, arg);
    if (rc != 0 && request == TIOCMGET && arg != NULL && (errno == ENOTTY || errno == EINVAL) &&
        isatty(fd)) {
        *(int*)arg = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    }
    return rc;
}

/* Every ioctl takes one argument word after the request. */
#define PTY_MODEM_IOCTL(NAME)                          \
    int NAME(int fd, unsigned long request, ...) {     \
        static IoctlFn real;                           \
        va_list args;                                  \
        va_start(args, request);                       \
        void* arg = va_arg(args, void*);               \
        va_end(args);                                  \
        return Answer(&real, #NAME, fd, request, arg); \
    }

PTY_MODEM_IOCTL(ioctl)
#if defined(__i386__)
PTY_MODEM_IOCTL(__ioctl_time64)
#endif
