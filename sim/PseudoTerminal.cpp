/*
 * Opens a pseudo-terminal pair, keeps only the master, and makes it non-blocking, so all traffic
 * with the updater passes through Read and Write on the master. Read pairs a poll timeout with one
 * read and reports data, silence, a missing slave or a closed line. Write loops until every byte
 * is out. SlaveSpeed turns the slave's termios speed code back into a baud number. HangUp closes
 * every descriptor this object holds, including the slave that StopSlaveOutput keeps open.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Pairs a termios speed code with its baud number, because cfgetospeed returns a code and not a
// count.
struct SpeedCode {
    speed_t code;
    int baud;
};

// A speed the slave is set to that is missing from this table makes SlaveSpeed return 0.
constexpr SpeedCode kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

}  // namespace

PseudoTerminal::PseudoTerminal() {
    int slaveFd = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // CLOCAL ignores modem lines and CREAD enables the receiver.
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    slavePath = name;
    // Only the updater holds the slave; while it does not, reads here report EIO.
    close(slaveFd);
    // Non-blocking, so a read after poll cannot hang and Write can retry on EAGAIN.
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
    HangUp();
}

// Each descriptor is reset to -1 after closing, so a second call, such as from the destructor,
// closes nothing twice.
void PseudoTerminal::HangUp() {
    if (stoppedSlaveFd >= 0) {
        close(stoppedSlaveFd);
        stoppedSlaveFd = -1;
    }
    if (masterFd >= 0) {
        close(masterFd);
        masterFd = -1;
    }
}

PseudoTerminal::ReadStatus PseudoTerminal::Read(std::uint8_t* buffer, std::size_t capacity,
                                                std::size_t& received, int timeoutMs) {
    received = 0;
    if (masterFd < 0) {
        return ReadStatus::Closed;
    }
    pollfd pfd{masterFd, POLLIN, 0};
    int ready = poll(&pfd, 1, timeoutMs);
    // A timeout (0) and a poll error (-1) are both reported as Nothing.
    if (ready <= 0) {
        return ReadStatus::Nothing;
    }
    ssize_t got = read(masterFd, buffer, capacity);
    if (got > 0) {
        received = static_cast<std::size_t>(got);
        return ReadStatus::Data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return ReadStatus::Nothing;
    }
    // EIO: no slave open. poll() keeps reporting POLLHUP then, so pace the caller.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? 1 : 0));
    return ReadStatus::NoSlave;
}

// Partial writes advance `sent`. When the line is full, it waits up to 10 ms for room and tries
// again, so a stopped slave keeps this loop waiting.
bool PseudoTerminal::Write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        if (masterFd < 0) {
            return false;
        }
        ssize_t n = write(masterFd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{masterFd, POLLOUT, 0};
            poll(&pfd, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

bool PseudoTerminal::StopSlaveOutput() {
    if (stoppedSlaveFd < 0) {
        // Opened once and kept in stoppedSlaveFd until HangUp, so repeated calls reuse the same
        // descriptor.
        stoppedSlaveFd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    return stoppedSlaveFd >= 0 && tcflow(stoppedSlaveFd, TCOOFF) == 0;
}

int PseudoTerminal::SlaveSpeed() const {
    termios settings{};
    // Reads the settings through the master, where the speed the updater set on the slave is
    // visible.
    if (masterFd < 0 || tcgetattr(masterFd, &settings) != 0) {
        return 0;
    }
    speed_t code = cfgetospeed(&settings);
    for (const SpeedCode& speed : kSpeeds) {
        if (speed.code == code) {
            return speed.baud;
        }
    }
    return 0;
}
