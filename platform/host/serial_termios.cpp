// The settings of a host tty as a serial port: the control block in termios.
//
//   control block   baud rate: the standard rates of termios only (50 ...
//                   4000000; 14400, 56000, 128000, 256000 are refused);
//                   ByteSize 5-8 as CS5-CS8; Parity none/odd/even, mark and
//                   space through CMSPAR (a pty keeps 8 data bits without
//                   parity whatever is asked; only a speed the tty refuses
//                   fails the call); StopBits one as is, one and a half
//                   and two as CSTOPB (a UART with 5 data bits sends 1.5
//                   stop bits for it); fParity as INPCK when a parity is
//                   set; fOutX/fInX as IXON/IXOFF with XonChar/XoffChar;
//                   fOutxCtsFlow or fRtsControl handshake as CRTSCTS;
//                   fDtrControl and fRtsControl set the DTR and RTS lines
//                   (disable clears the line, every other mode raises it;
//                   failures, as on a pty, are ignored). The other flags
//                   (DSR flow and sensitivity, fNull, fErrorChar,
//                   fAbortOnError, fTXContinueOnXoff) have no termios
//                   counterpart: they are kept in the block and reported
//                   back by GetState. The tty is always raw (no echo, no
//                   line editing, no character translation), as a serial
//                   port of the target always is; this is set at open.
#include <termios.h>

#include "platform/host/tty_device.h"

namespace plat::host {
namespace {

struct BaudEntry {
    uint32_t baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool BaudToSpeed(uint32_t baud, speed_t* speed) {
    for (const BaudEntry& e : kBauds) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

uint32_t SpeedToBaud(speed_t speed) {
    for (const BaudEntry& e : kBauds) {
        if (e.speed == speed) {
            return e.baud;
        }
    }
    return 0;
}

}  // namespace

void MakeRaw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag |= CREAD | CLOCAL;
    // Reads never block (the descriptor is non-blocking); with VMIN 1 an
    // empty queue reads as EAGAIN and only a hang-up as end of file.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

SerialControlBlock BlockFromTermios(const termios& t) {
    SerialControlBlock dcb{};
    dcb.length = 28;
    dcb.baudRate = SpeedToBaud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.byteSize = 5;
            break;
        case CS6:
            dcb.byteSize = 6;
            break;
        case CS7:
            dcb.byteSize = 7;
            break;
        default:
            dcb.byteSize = 8;
            break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        dcb.parity = 0;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        dcb.parity = (t.c_cflag & PARODD) != 0 ? 3 : 4;
    } else {
        dcb.parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    dcb.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
    dcb.flags = DCB_FLAG_BINARY;
    if ((t.c_iflag & INPCK) != 0) {
        dcb.flags |= DCB_FLAG_PARITY;
    }
    if ((t.c_cflag & CRTSCTS) != 0) {
        dcb.flags |= DCB_FLAG_OUTX_CTS | (2u << DCB_RTS_SHIFT);
    } else {
        dcb.flags |= 1u << DCB_RTS_SHIFT;
    }
    dcb.flags |= 1u << DCB_DTR_SHIFT;
    dcb.xonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return dcb;
}

bool SerialBlockToTermios(const SerialControlBlock& dcb, termios* t) {
    speed_t speed;
    if (!BaudToSpeed(dcb.baudRate, &speed)) {
        return false;
    }
    tcflag_t size;
    switch (dcb.byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    if (dcb.parity > 4 || dcb.stopBits > 2) {
        return false;
    }
    MakeRaw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= size;
    switch (dcb.parity) {
        case 1:
            t->c_cflag |= PARENB | PARODD;
            break;
        case 2:
            t->c_cflag |= PARENB;
            break;
        case 3:
            t->c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 4:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (dcb.parity != 0 && (dcb.flags & DCB_FLAG_PARITY) != 0) {
        t->c_iflag |= INPCK;
    }
    if (dcb.stopBits != 0) {
        t->c_cflag |= CSTOPB;
    }
    const uint32_t rts = (dcb.flags >> DCB_RTS_SHIFT) & 3u;
    if ((dcb.flags & DCB_FLAG_OUTX_CTS) != 0 || rts == 2) {
        t->c_cflag |= CRTSCTS;
    }
    if ((dcb.flags & DCB_FLAG_OUTX) != 0) {
        t->c_iflag |= IXON;
    }
    if ((dcb.flags & DCB_FLAG_INX) != 0) {
        t->c_iflag |= IXOFF;
    }
    t->c_cc[VSTART] = dcb.xonChar != 0 ? static_cast<cc_t>(dcb.xonChar) : 0x11;
    t->c_cc[VSTOP] = dcb.xoffChar != 0 ? static_cast<cc_t>(dcb.xoffChar) : 0x13;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return true;
}

}  // namespace plat::host
