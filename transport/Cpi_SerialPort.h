#pragma once

#include <csignal>
#include <memory>

#include "Cpi_Interface.h"

class TraceLog;
class SerialPlatformPort;

// A process-wide stop request, set by a signal handler (nullptr: none). Once it is set, a
// write blocked by the line fails at once (kv_exception -2027) and is not tried again, so
// that the update reaches its own stop path instead of waiting out the deadline.
void SetSerialInterruptFlag(const volatile std::sig_atomic_t* flag);

// A serial port of the operating system. Reads return at once with what has arrived;
// writes complete before returning and are tried up to five times, a retry going on
// after the bytes already sent, all within one deadline (the bytes' line time plus
// `writeMarginMs`); a write that does not get every byte out throws. Every failure is
// traced and thrown as kv_exception. Waits (a slow open, a write held by the line) are
// served in slices through the clock facility, whose SleepMs may throw to abandon them.
class Cpi_SerialPort : public Cpi_Interface {
public:
    Cpi_SerialPort();
    ~Cpi_SerialPort() override;

    int Read(char* buffer, int count) override;
    char* ReadTerninated(int* count, const char* terminator, unsigned terminatorLength) override;
    bool SendBreak(int) override;
    bool Cancel() override;
    int Write(const char* data, int count) override;
    bool SetBaudRate(int baudRate, int shownRate) override;
    void WaitForTimeOut() override;
    bool WaitFor(const char* pattern, int length) override;
    bool CloseDevice() override;
    bool OpenDevice() override;

    bool isOpen = false;
    // Room for any path the system can open: a name is never cut to fit, since a cut
    // name may open another device.
    static constexpr int kDeviceNameCapacity = 4096;
    char deviceName[kDeviceNameCapacity] = {};
    int lastError = 0;
    TraceLog* trace = nullptr;
    int timeoutTenths = 30;
    // How much longer than its bytes' line time a write may take before it fails: USB
    // adapters hold bytes for their latency timer, and a loaded PC is slow to look.
    static constexpr int kWriteMarginMs = 3000;
    int writeMarginMs = kWriteMarginMs;

protected:
    // One read that returns at once, without trace lines; the building block of every
    // read here and of the TOVA protocol's own answer loop.
    enum class RawReadStatus { Completed, Pending, Failed };
    struct RawRead {
        RawReadStatus status;
        int bytes;        // bytes received when Completed
        int systemError;  // the operating system's error code when Failed
    };
    RawRead ReadRaw(char* buffer, int count);
    void TraceText(const char* text);
    // The most a write of `count` bytes may take at the current line settings.
    int WriteBudgetMs(int count) const;

private:
    // The open port of the platform (POSIX termios or Win32 communications); null
    // while closed. Stands for the handle and the overlapped record of the port.
    std::unique_ptr<SerialPlatformPort> port;
};

// Takes the port name out of a port's display text: a device path such as
// "/dev/ttyUSB0" (alone or in parentheses), a path relative to the current folder
// ("pts/0", made absolute), "COM<n>" anywhere in the text, or a bare device name
// ("ttyUSB0", looked up in the system's device folder, /dev on Linux and macOS).
// Returns one static buffer shared by all calls. A text that names no port (an
// unbalanced parenthesis, "Auto") or a name longer than Cpi_SerialPort::deviceName holds
// gives the empty name, which opens nothing: never the previous result, never a cut name.
const char* ExtractComName(const char* text);
