#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>

#include "Clock.h"
#include "SerialPlatform.h"

namespace {

// Start, eight data bits and a stop bit: the line time of a byte, for the drain's pace.
constexpr int kBitsPerByte = 10;

enum class WaitOutcome { Ready, Quiet, Stopped, Failed };

// Waits up to `timeoutMs` for `events` on `fd` (for time alone when `fd` is -1). The stop
// flag is tested with every signal blocked, and the wait unblocks them in the same step:
// a Ctrl-C that lands after the test is still pending then and ends the wait at once,
// instead of leaving it to run out.
WaitOutcome WaitInterruptibly(int fd, short events, int timeoutMs, short& revents, int& error) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    if (SerialInterruptRequested()) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return WaitOutcome::Stopped;
    }
    const int ms = timeoutMs > 0 ? timeoutMs : 0;
    timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    revents = 0;
#if defined(__linux__)
    pollfd target{fd, events, 0};
    const int ready = ppoll(&target, fd >= 0 ? 1 : 0, &timeout, &previous);
    error = errno;
    if (ready > 0) {
        revents = target.revents;
    }
#else
    // No ppoll here: pselect does the same for one descriptor.
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (fd >= 0) {
        FD_SET(fd, (events & POLLOUT) != 0 ? &writable : &readable);
    }
    const int ready =
        pselect(fd >= 0 ? fd + 1 : 0, &readable, &writable, nullptr, &timeout, &previous);
    error = errno;
    if (ready > 0) {
        revents = (events & POLLOUT) != 0 ? POLLOUT : POLLIN;
    }
#endif
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (ready < 0) {
        if (error != EINTR) {
            return WaitOutcome::Failed;
        }
        return SerialInterruptRequested() ? WaitOutcome::Stopped : WaitOutcome::Quiet;
    }
    return ready > 0 ? WaitOutcome::Ready : WaitOutcome::Quiet;
}

bool SpeedOf(int baudRate, speed_t& speed) {
    struct Rate {
        int rate;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B921600
        {921600, B921600},
#endif
    };
    for (const Rate& entry : kRates) {
        if (entry.rate == baudRate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

tcflag_t CharacterSize(int dataBits) {
    switch (dataBits & 0xFF) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return 0;
    }
}

class PosixSerialPort : public SerialPlatformPort {
public:
    explicit PosixSerialPort(int descriptor) : fd(descriptor) {}
    ~PosixSerialPort() override { close(fd); }
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    int ReadConfiguration() override {
        configuration = termios{};
        return tcgetattr(fd, &configuration) == 0 ? 0 : errno;
    }

    int ApplyConfiguration(const SerialLineSettings& settings) override {
        termios line = configuration;
        speed_t speed{};
        const tcflag_t size = CharacterSize(settings.dataBits);
        if (!SpeedOf(settings.baudRate, speed) || size == 0) {
            return EINVAL;
        }

        // Raw: every byte passes unchanged, reads return at once with what has arrived.
        line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
        line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        line.c_cflag |= CLOCAL | CREAD | size;
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;

        if (settings.parity == 1) {
            line.c_cflag |= PARENB | PARODD;
        } else if (settings.parity == 2) {
            line.c_cflag |= PARENB;
        }
        // termios knows no one and a half stop bits; two is the nearest.
        if (settings.stopBits == 2 || settings.stopBits == 5) {
            line.c_cflag |= CSTOPB;
        }
        if (settings.hardwareHandshake) {
            line.c_cflag |= CRTSCTS;
        }
        if (settings.xonXoff) {
            line.c_iflag |= IXON | IXOFF;
            line.c_cc[VSTART] = 0x11;
            line.c_cc[VSTOP] = 0x13;
        }
        if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0 ||
            tcsetattr(fd, TCSANOW, &line) != 0) {
            return errno;
        }
        configuration = line;
        baudRate = settings.baudRate;

        // DTR low always; RTS low unless the handshake drives it.
        int lines = TIOCM_DTR | (settings.hardwareHandshake ? 0 : TIOCM_RTS);
        if (ioctl(fd, TIOCMBIC, &lines) != 0 && !LacksModemLines(errno)) {
            return errno;
        }
        return 0;
    }

    // The rest of the line set-up happens in ApplyConfiguration: VMIN = VTIME = 0 makes
    // reads return at once, and the driver's queues are its own.
    int CreateIoEvent() override { return 0; }
    int SetTimeouts() override { return 0; }
    int SetEventMask() override { return 0; }
    int SetQueueSizes() override { return 0; }

    int ApplySpeed(int rate) override {
        speed_t speed{};
        if (!SpeedOf(rate, speed)) {
            return EINVAL;
        }
        termios line = configuration;
        if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0 ||
            tcsetattr(fd, TCSANOW, &line) != 0) {
            return errno;
        }
        configuration = line;
        baudRate = rate;
        return 0;
    }

    SerialTransfer Read(char* buffer, int count) override {
        if (count <= 0) {
            return {SerialTransferStatus::Completed, 0, 0};
        }
        // A signal that lands on the read says nothing about the line: read again, so
        // that bytes already waiting are not taken for silence.
        ssize_t received = 0;
        do {
            received = read(fd, buffer, static_cast<size_t>(count));
        } while (received < 0 && errno == EINTR);
        if (received > 0) {
            return {SerialTransferStatus::Completed, static_cast<int>(received), 0};
        }
        if (received < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK) {
                return {SerialTransferStatus::Failed, 0, error};
            }
        }
        // Nothing arrived: with VMIN = VTIME = 0 a read answers 0 both for an empty queue
        // and after a hang-up, and only poll tells them apart. A hang-up must not read as
        // silence.
        pollfd check{fd, POLLIN, 0};
        if (poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return {SerialTransferStatus::Failed, 0, EIO};
        }
        return {SerialTransferStatus::Completed, 0, 0};
    }

    SerialTransfer Write(const char* data, int count, const SerialWriteWait& wait) override {
        int sent = 0;
        while (sent < count) {
            const ssize_t written = write(fd, data + sent, static_cast<size_t>(count - sent));
            if (written > 0) {
                sent += static_cast<int>(written);
                continue;
            }
            const int error = written < 0 ? errno : EIO;
            if (error == EINTR) {
                if (SerialInterruptRequested()) {
                    return {SerialTransferStatus::Failed, sent, SerialInterruptedError()};
                }
                continue;
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                return {SerialTransferStatus::Failed, sent, error};
            }
            // The line takes nothing now (flow control held, the far end not reading).
            const std::int64_t left = wait.deadlineMs - NowMs();
            if (left <= 0) {
                return {SerialTransferStatus::Failed, sent, ETIMEDOUT};
            }
            short revents = 0;
            int waitError = 0;
            const WaitOutcome outcome = WaitInterruptibly(
                fd, POLLOUT, static_cast<int>(std::min<std::int64_t>(left, kSerialWaitSliceMs)),
                revents, waitError);
            if (outcome == WaitOutcome::Stopped) {
                return {SerialTransferStatus::Failed, sent, SerialInterruptedError()};
            }
            if (outcome == WaitOutcome::Failed) {
                return {SerialTransferStatus::Failed, sent, waitError};
            }
            if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return {SerialTransferStatus::Failed, sent, EIO};
            }
            if (outcome == WaitOutcome::Quiet && wait.betweenSlices) {
                wait.betweenSlices();
            }
        }
        return Drain(sent, wait);
    }

    int SetBreak() override { return ioctl(fd, TIOCSBRK) == 0 ? 0 : errno; }
    int ClearBreak() override { return ioctl(fd, TIOCCBRK) == 0 ? 0 : errno; }

    // Reads and writes complete before they return, so nothing is ever pending here.
    bool Cancel() override { return true; }

private:
    // The pauses that follow a command start when it is on the wire, so a write waits for
    // the driver's output queue to empty; tcdrain alone could wait for ever on a wedged
    // adapter, so it is called only once the queue is empty (it then waits only for the
    // chip's last bytes). Every byte is with the driver here: a stop request ends the
    // wait, and the write counts as done.
    SerialTransfer Drain(int sent, const SerialWriteWait& wait) {
        for (;;) {
            int queued = 0;
            if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
                break;
            }
            const std::int64_t left = wait.deadlineMs - NowMs();
            if (left <= 0) {
                return {SerialTransferStatus::Failed, sent, ETIMEDOUT};
            }
            // Wake about when the queue should be empty, then look again.
            const std::int64_t lineMs =
                baudRate > 0
                    ? (static_cast<std::int64_t>(queued) * kBitsPerByte * 1000 + baudRate - 1) /
                          baudRate
                    : 1;
            const int sliceMs = static_cast<int>(std::max<std::int64_t>(
                1, std::min({left, lineMs, std::int64_t{kSerialWaitSliceMs}})));
            short revents = 0;
            int waitError = 0;
            const WaitOutcome outcome = WaitInterruptibly(-1, 0, sliceMs, revents, waitError);
            if (outcome == WaitOutcome::Stopped) {
                return {SerialTransferStatus::Completed, sent, 0};
            }
            if (outcome == WaitOutcome::Failed) {
                return {SerialTransferStatus::Failed, sent, waitError};
            }
            if (wait.betweenSlices) {
                wait.betweenSlices();
            }
        }
        while (tcdrain(fd) != 0) {
            if (errno != EINTR) {
                return {SerialTransferStatus::Failed, sent, errno};
            }
            if (SerialInterruptRequested()) {
                return {SerialTransferStatus::Completed, sent, 0};
            }
        }
        return {SerialTransferStatus::Completed, sent, 0};
    }

    // A pseudo-terminal has no modem lines: not an error there.
    static bool LacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

    int fd;
    termios configuration{};
    int baudRate = 0;
};

SerialOpenFailure ClassifyOpenError(const char* name, int error) {
    // A socket answers the open as a vanished device would.
    struct stat status {};
    if (error == ENXIO && stat(name, &status) == 0 && S_ISSOCK(status.st_mode)) {
        return SerialOpenFailure::NotASerialPort;
    }
    switch (error) {
        case EISDIR:
            return SerialOpenFailure::NotASerialPort;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return SerialOpenFailure::NotFound;
        case EBUSY:
            return SerialOpenFailure::InUse;
        case EACCES:
        case EPERM:
            return SerialOpenFailure::NoPermission;
        default:
            return SerialOpenFailure::Other;
    }
}

}  // namespace

SerialOpenResult OpenSerialPlatformPort(const char* name) {
    const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return {nullptr, ClassifyOpenError(name, error), error};
    }
    // A plain file or /dev/null opens like a port but has no line to configure.
    if (isatty(fd) == 0) {
        const int error = errno;
        close(fd);
        return {nullptr, SerialOpenFailure::NotASerialPort, error};
    }
    // TIOCEXCL does not stop root; an exclusive lock stops every cooperating program.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return {nullptr, error == EWOULDBLOCK ? SerialOpenFailure::InUse : SerialOpenFailure::Other,
                error};
    }
    return {std::make_unique<PosixSerialPort>(fd), SerialOpenFailure::None, 0};
}

const char* DeviceFolder() {
    return "/dev/";
}

int SerialInterruptedError() {
    return EINTR;
}

int SerialTimedOutError() {
    return ETIMEDOUT;
}

void RunDetached(std::function<void()> work) {
    // The new thread starts with the mask in force here.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread(std::move(work)).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int NotOpenSystemError() {
    return EBADF;
}
