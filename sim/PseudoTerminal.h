#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The instrument's end of a pseudo-terminal. The updater opens SlavePath() as its serial
// port; everything it writes arrives here and everything written here reaches it.
// The slave's line settings (the speed the updater chose) are visible on the master.
class PseudoTerminal {
public:
    // Opens a fresh pair and leaves only the master open, in raw mode at 9600 baud so
    // that nothing is echoed or translated before the updater configures the port.
    // Throws std::runtime_error when no pseudo-terminal can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slavePath; }
    bool IsOpen() const { return masterFd >= 0; }

    enum class ReadStatus { Data, Nothing, NoSlave, Closed };
    // Waits at most timeoutMs for bytes; NoSlave while no program holds the slave open.
    ReadStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
                    int timeoutMs);
    // Writes every byte; false when the line is gone.
    bool Write(const std::uint8_t* bytes, std::size_t count);
    // The speed in baud that the slave is set to now, 0 when it cannot be read.
    int SlaveSpeed() const;
    // Drops the line as an unplugged cable would: the slave reads a hang-up.
    void HangUp();
    // Stops the slave's output (flow control off) so that the updater's writes block
    // until the line is dropped. False when the slave cannot be reached.
    bool StopSlaveOutput();

private:
    int masterFd = -1;
    // Held only while the slave's output is stopped.
    int stoppedSlaveFd = -1;
    std::string slavePath;
};
