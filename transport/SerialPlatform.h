#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the serial port and the error object need of the operating system. The shared
// logic (Cpi_SerialPort.cpp, kv_exception.cpp) calls only this; each platform supplies
// one file (SerialPlatform_posix.cpp, SerialPlatform_win32.cpp, kv_exception_*.cpp).

struct SerialLineSettings {
    int baudRate;
    int parity;    // 0 none, 1 odd, 2 even; anything else none
    int dataBits;  // low 8 bits applied
    int stopBits;  // 1, 2, or 5 for one and a half; anything else one
    bool hardwareHandshake;
    bool xonXoff;
};

enum class SerialTransferStatus { Completed, Pending, Failed };

struct SerialTransfer {
    SerialTransferStatus status;
    int bytes;        // bytes moved (also when Failed: what the failed call reported)
    int systemError;  // the system's error code when Failed, else 0
};

// How a write waits for the line: until `deadlineMs` on the clock facility's NowMs, in
// slices of at most kSerialWaitSliceMs with `betweenSlices` called after each (the
// owner's clock handles its window there, and may throw to abandon the write: the
// platform then takes back what the system holds of the block before the exception goes
// on). A stop request (SerialInterruptRequested) ends the wait for room at once.
struct SerialWriteWait {
    std::int64_t deadlineMs;
    std::function<void()> betweenSlices;
};
inline constexpr int kSerialWaitSliceMs = 20;

// An open port. Operations returning int give 0 on success, else the system's error
// code. The object owns the port handle (and on Windows the I/O event): destroying it
// closes them.
class SerialPlatformPort {
public:
    virtual ~SerialPlatformPort() = default;

    // Open steps, called in this order by Cpi_SerialPort::OpenDevice. A platform that
    // has no counterpart of a step succeeds at it.
    virtual int ReadConfiguration() = 0;
    virtual int ApplyConfiguration(const SerialLineSettings& settings) = 0;
    virtual int CreateIoEvent() = 0;
    virtual int SetTimeouts() = 0;
    virtual int SetEventMask() = 0;
    virtual int SetQueueSizes() = 0;

    // Changes only the speed of the configuration last read by ReadConfiguration and
    // applies it at once.
    virtual int ApplySpeed(int baudRate) = 0;

    // Returns at once with what has arrived (possibly nothing). A hang-up of the line is
    // a failure, not silence.
    virtual SerialTransfer Read(char* buffer, int count) = 0;
    // Returns when the block has been handed to the driver and sent, or has failed; a
    // failure reports in `bytes` how many of the block went out before it. Past the
    // deadline it fails with SerialTimedOutError(), on a stop request with
    // SerialInterruptedError(). A stop that comes once every byte is with the driver
    // ends only the wait for the line to drain: the write then completes.
    virtual SerialTransfer Write(const char* data, int count, const SerialWriteWait& wait) = 0;
    virtual int SetBreak() = 0;
    virtual int ClearBreak() = 0;
    // Cancels this program's pending I/O on the port; true when the system accepted.
    virtual bool Cancel() = 0;
};

// NotASerialPort: the name opens, but as a directory, a plain file or another device
// without a line to configure.
enum class SerialOpenFailure { None, NotFound, InUse, NoPermission, NotASerialPort, Other };

struct SerialOpenResult {
    std::unique_ptr<SerialPlatformPort> port;  // null on failure
    SerialOpenFailure failure;
    int systemError;
};

// Where the system keeps its devices, with a trailing separator ("/dev/"); empty where
// a bare device name opens as it is.
const char* DeviceFolder();

// Opens an existing port by its system name for reading and writing, exclusively.
SerialOpenResult OpenSerialPlatformPort(const char* name);

// Lets a test put a scripted port behind Cpi_SerialPort; an empty function restores
// OpenSerialPlatformPort. Returns the opener in use before.
using SerialPortOpener = std::function<SerialOpenResult(const char* name)>;
// Where an installed opener runs. A system's open may block for seconds, so it runs on a
// thread of its own; an opener that answers at once may run on the caller's thread, for a
// caller that opens ports by the thousand (the fuzz harnesses), where a thread for each
// open costs more than the whole run behind it. Every install sets it anew.
enum class OpenerThread { Own, Caller };
SerialPortOpener InstallSerialPortOpener(SerialPortOpener opener,
                                         OpenerThread thread = OpenerThread::Own);

// True once the flag given to SetSerialInterruptFlag (Cpi_SerialPort.h) is set: a write
// that would wait for the line fails at once with SerialInterruptedError() instead.
bool SerialInterruptRequested();
int SerialInterruptedError();
// The error code of a write that missed its deadline.
int SerialTimedOutError();

// Runs `work` on a thread of its own that nobody joins; `work` must own everything it
// touches. On POSIX the thread takes no process signals, so that they reach the thread
// whose waits they must end.
void RunDetached(std::function<void()> work);

// The error code of an operation on a port that is not open.
int NotOpenSystemError();

// Makes `code` the calling thread's last system error (errno, SetLastError), so that
// tracing a failure cannot replace the code whose text the error object fetches.
void SetLastSystemError(int code);

// The system's text for the calling thread's last error code; empty when there is none.
std::string LastSystemErrorText();
