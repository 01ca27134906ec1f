/*
 * Opens a serial device in raw, non-blocking mode and moves bytes through it: the constructor
 * opens and configures the line, Send writes a whole buffer or reports failure, and Receive polls
 * until a byte count or a deadline is reached. A hang-up seen while receiving is latched in hungUp
 * for the caller to inspect.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The updater's end of the line, opened directly with termios so that the simulator is
// tested without the updater's own serial code.
class RawPort {
public:
    explicit RawPort(const std::string& path, speed_t speed = B9600) {
        // O_NONBLOCK keeps open from waiting on the line and makes a write that finds no room fail
        // at once instead of blocking; O_NOCTTY keeps the device from becoming the process's
        // controlling terminal.
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            SetSpeed(speed);
        }
    }
    ~RawPort() { Close(); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool IsOpen() const { return fd >= 0; }
    void Close() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    void SetSpeed(speed_t speed) {
        termios settings{};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        // VMIN and VTIME of zero make read return at once with whatever is buffered, so all timing
        // is left to the poll in Receive.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetspeed(&settings, speed);
        tcsetattr(fd, TCSANOW, &settings);
    }
    bool Send(const std::vector<std::uint8_t>& bytes) {
        // A short write, or -1 when the line takes nothing at all, counts as failure.
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::string& text) {
        return Send(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Collects bytes until `count` have come or `timeoutMs` has passed.
    std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs) {
        std::vector<std::uint8_t> bytes;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // duration_cast truncates, so less than a whole millisecond left also ends the wait; a
            // count of 0 returns an empty vector without polling.
            if (left.count() <= 0) {
                break;
            }
            pollfd pfd{fd, POLLIN, 0};
            // A poll timeout or error loops back to the deadline check rather than failing.
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            // A hang-up or error ends the wait; the bytes already collected are still returned.
            if (pfd.revents & (POLLHUP | POLLERR)) {
                hungUp = true;
                break;
            }
            std::uint8_t buffer[512];
            // Asking only for the bytes still wanted keeps the result from exceeding count: with
            // count 256 and 200 held, this read takes at most 56.
            ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
            }
        }
        return bytes;
    }
    std::string ReceiveText(std::size_t count, int timeoutMs) {
        std::vector<std::uint8_t> bytes = Receive(count, timeoutMs);
        return std::string(bytes.begin(), bytes.end());
    }

    // Set only by Receive and never cleared.
    bool hungUp = false;

private:
    int fd = -1;
};
