#pragma once

#include <csignal>
#include <memory>

#include "Cpi_Interface.h"

class TraceLog;
class SerialPlatformPort;

// A process-wide stop request, set by a signal handler (nullptr: none). Once it is set, a
// write blocked by the line fails at once and is not tried again, so that the update
// reaches its own cancel path instead of waiting out every attempt.
void SetSerialInterruptFlag(const volatile std::sig_atomic_t* flag);

// A serial port of the operating system. Reads return at once with what has arrived;
// writes complete before returning and are tried up to five times, a retry going on
// after the bytes already sent; every failure is traced and thrown as kv_exception.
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
    char deviceName[255] = {};
    int lastError = 0;
    TraceLog* trace = nullptr;
    int timeoutTenths = 30;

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

private:
    // The open port of the platform (POSIX termios or Win32 communications); null
    // while closed. Stands for the handle and the overlapped record of the port.
    std::unique_ptr<SerialPlatformPort> port;
};

// Takes the port name out of a port's display text: a device path such as
// "/dev/ttyUSB0" (alone or in parentheses), a path relative to the current folder
// ("pts/0", made absolute), or "COM<n>" anywhere in the text.
// Returns one static buffer shared by all calls; it keeps the previous result when
// nothing matches.
const char* ExtractComName(const char* text);
