#pragma once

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
#include <stdexcept>
#include <string>

// A pseudo-terminal pair for tests: the code under test opens `SlavePath()` as its
// serial port, the test plays the other end on the master. The slave stays open here
// as well, so the master keeps working while the port under test is closed; its line
// settings start as the system's defaults (cooked, echoing), so write to the master only
// once the port under test has configured the line.
class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        slavePath = name;
        // The test's end never blocks: a stalled line fails a write instead of hanging.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        CloseMaster();
        if (slave >= 0) {
            close(slave);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return slavePath; }
    int Master() const { return master; }

    // Hangs up the line as an unplugged adapter would.
    void CloseMaster() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }

    // Sends `bytes` to the port under test; false when the line took nothing for
    // `stallMs` or the write failed.
    bool WriteMaster(const std::string& bytes, int stallMs = 3000) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd room{master, POLLOUT, 0};
            if (poll(&room, 1, stallMs) <= 0) {
                return false;
            }
        }
        return true;
    }

    // Reads what the port under test sent, until `count` bytes or `timeoutMs` of quiet.
    std::string ReadMaster(std::size_t count, int timeoutMs = 2000) const {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, timeoutMs) <= 0) {
                break;
            }
            char chunk[4096];
            const ssize_t n =
                read(master, chunk,
                     sizeof chunk < count - bytes.size() ? sizeof chunk : count - bytes.size());
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // The line settings as the other end sees them.
    termios Settings() const {
        termios settings{};
        tcgetattr(master, &settings);
        return settings;
    }

private:
    int master = -1;
    int slave = -1;
    std::string slavePath;
};
