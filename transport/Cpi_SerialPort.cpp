#include "Cpi_SerialPort.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "Clock.h"
#include "SerialPlatform.h"
#include "TraceLog.h"
#include "kv_exception.h"

namespace {

constexpr int kInitialTerminatedCapacity = 1024;
constexpr int kWaitForAreaSize = 256;
constexpr int kWriteAttempts = 5;
// How long an open runs on its own before the caller's window is served again.
constexpr int kOpenSliceMs = 20;

const volatile std::sig_atomic_t* interruptFlag = nullptr;

SerialPortOpener& InstalledOpener() {
    static SerialPortOpener opener;
    return opener;
}

OpenerThread& InstalledOpenerThread() {
    static OpenerThread thread = OpenerThread::Own;
    return thread;
}

// What the opening thread and the waiting caller share; whoever comes last releases it,
// so the thread never touches the caller's memory. The state passes the result over
// without a lock: the side that moves it from Running decides who owns the port.
struct PendingOpen {
    enum State { Running, Done, Abandoned };
    std::atomic<int> state{Running};
    SerialOpenResult result{nullptr, SerialOpenFailure::Other, 0};
};

// Some systems block an open for seconds (a paired Bluetooth port connecting): it runs on
// a thread of its own while the caller's clock serves the window in short slices. When
// the clock throws (the user cancelled), the caller leaves at once; the open, when it
// finally completes, is closed behind the scenes and nothing is sent on it.
SerialOpenResult OpenPort(const char* name) {
    if (InstalledOpener() && InstalledOpenerThread() == OpenerThread::Caller) {
        return InstalledOpener()(name);
    }
    auto pending = std::make_shared<PendingOpen>();
    RunDetached([pending, path = std::string(name), opener = InstalledOpener()] {
        pending->result = opener ? opener(path.c_str()) : OpenSerialPlatformPort(path.c_str());
        int running = PendingOpen::Running;
        if (!pending->state.compare_exchange_strong(running, PendingOpen::Done)) {
            pending->result.port.reset();
        }
    });

    try {
        for (;;) {
            // Looked at often, so that a quick open (every open but a stuck one) adds no
            // noticeable delay; the caller's clock is served between the slices.
            for (int waited = 0; waited < kOpenSliceMs; ++waited) {
                if (pending->state.load() == PendingOpen::Done) {
                    return std::move(pending->result);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(waited == 0 ? 0 : 1));
            }
            CurrentClock().SleepMs(0);
        }
    } catch (...) {
        int running = PendingOpen::Running;
        if (!pending->state.compare_exchange_strong(running, PendingOpen::Abandoned)) {
            pending->result.port.reset();
        }
        throw;
    }
}

bool Tracing(const TraceLog* trace) {
    return trace != nullptr && trace->IsOpen();
}

void Dump(TraceLog* trace, const void* bytes, int length) {
    if (Tracing(trace)) {
        trace->DumpBytes(bytes, length);
    }
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

// A NUL would end the message where the byte stands; show it as a full stop instead.
char ShownByte(char byte) {
    return byte == '\0' ? '.' : byte;
}

// Every failure of the port: status, trace line, then the throw. `systemError` is put
// back as the thread's last error after tracing, for exceptions that fetch its text.
[[noreturn]] void Fail(TraceLog* trace, int& lastError, int status, int code,
                       const std::string& message, bool withSystemText = false,
                       int systemError = 0) {
    lastError = status;
    if (Tracing(trace)) {
        trace->WriteLine(message.c_str());
    }
    if (withSystemText) {
        SetLastSystemError(systemError);
    }
    throw kv_exception(code, message.c_str(), withSystemText);
}

}  // namespace

SerialPortOpener InstallSerialPortOpener(SerialPortOpener opener, OpenerThread thread) {
    InstalledOpenerThread() = thread;
    return std::exchange(InstalledOpener(), std::move(opener));
}

Cpi_SerialPort::Cpi_SerialPort() {
    parity = 0;
    dataBits = 8;
    stopBits = 1;
    hardwareHandshake = false;
    xonXoff = 0;
}

Cpi_SerialPort::~Cpi_SerialPort() {
    TraceText("Cpi_SerialPort::Cancel()");
    if (port) {
        port->Cancel();
    }
    Cpi_SerialPort::CloseDevice();
}

void Cpi_SerialPort::TraceText(const char* text) {
    if (Tracing(trace)) {
        trace->WriteLine(text);
    }
}

Cpi_SerialPort::RawRead Cpi_SerialPort::ReadRaw(char* buffer, int count) {
    if (!port) {
        return {RawReadStatus::Failed, 0, NotOpenSystemError()};
    }
    const SerialTransfer transfer = port->Read(buffer, count);
    switch (transfer.status) {
        case SerialTransferStatus::Completed:
            return {RawReadStatus::Completed, transfer.bytes, 0};
        case SerialTransferStatus::Pending:
            return {RawReadStatus::Pending, 0, 0};
        case SerialTransferStatus::Failed:
            break;
    }
    return {RawReadStatus::Failed, transfer.bytes, transfer.systemError};
}

bool Cpi_SerialPort::OpenDevice() {
    TraceText("Cpi_SerialPort::OpenDevice()");
    lastError = 0;
    if (isOpen) {
        Close();
    }

    SerialOpenResult opened = OpenPort(deviceName);
    if (!opened.port) {
        const int error = opened.systemError;
        switch (opened.failure) {
            case SerialOpenFailure::NotFound:
                Fail(trace, lastError, -500, -2004,
                     Format("Open COM port failed; %s does not exist (%d)", deviceName, error));
            case SerialOpenFailure::InUse:
                Fail(trace, lastError, -501, -2005,
                     Format("Open COM port failed; %s is in use by another program (%d)",
                            deviceName, error));
            case SerialOpenFailure::NoPermission:
                Fail(trace, lastError, -507, -2013,
                     Format("Open COM port failed; no permission to use %s (%d). On Linux add "
                            "the user to the 'dialout' group and log in again",
                            deviceName, error));
            case SerialOpenFailure::NotASerialPort:
                Fail(trace, lastError, -516, -2024, Format("%s is not a serial port", deviceName));
            case SerialOpenFailure::None:
            case SerialOpenFailure::Other:
                break;
        }
        Fail(trace, lastError, -502, -2006,
             Format("Open COM port (%s) failed; Unknown problem (%d)", deviceName, error));
    }

    // Until the end, a throw releases the port (and its event) with `opened`.
    SerialPlatformPort& platform = *opened.port;
    if (const int error = platform.ReadConfiguration(); error != 0) {
        Fail(trace, lastError, -503, -2007,
             Format("Access to COM port failed; Can not retrieve status (%d)", error), true, error);
    }
    const SerialLineSettings settings{baudRate,          parity,      dataBits, stopBits,
                                      hardwareHandshake, xonXoff != 0};
    if (const int error = platform.ApplyConfiguration(settings); error != 0) {
        Fail(trace, lastError, -504, -2008,
             Format("Access to COM port failed; Can not set status (%d)", error));
    }
    if (platform.CreateIoEvent() != 0) {
        Fail(trace, lastError, 0, -2009,
             "Create Event; Creation of event for overlapped IO failed");
    }
    if (const int error = platform.SetTimeouts(); error != 0) {
        Fail(trace, lastError, -504, -2010,
             Format("Access to COM port failed; Can not set communication timeouts (%d)", error));
    }
    if (const int error = platform.SetEventMask(); error != 0) {
        Fail(trace, lastError, -505, -2011,
             Format("Access to COM port failed; Can not set communication mask (%d)", error));
    }
    if (const int error = platform.SetQueueSizes(); error != 0) {
        Fail(trace, lastError, -506, -2012,
             Format("Access to COM port failed; Can not set up buffers (%d)", error));
    }

    port = std::move(opened.port);
    isOpen = true;
    return true;
}

bool Cpi_SerialPort::CloseDevice() {
    TraceText("Cpi_SerialPort::CloseDevice()");
    if (isOpen) {
        port.reset();
        isOpen = false;
    }
    return true;
}

int Cpi_SerialPort::Read(char* buffer, int count) {
    TraceText("Cpi_SerialPort::Read()");
    lastError = 0;
    const RawRead read = ReadRaw(buffer, count);
    switch (read.status) {
        case RawReadStatus::Completed:
            Dump(trace, buffer, read.bytes);
            return read.bytes;
        case RawReadStatus::Pending:
            return 0;
        case RawReadStatus::Failed:
            break;
    }
    Fail(trace, lastError, -508, -2014,
         Format("Reading from serial port failed; (%d)", read.systemError));
}

char* Cpi_SerialPort::ReadTerninated(int* count, const char* terminator,
                                     unsigned terminatorLength) {
    TraceText("Cpi_SerialPort::ReadTerninated()");
    lastError = 0;
    std::int64_t silenceStart = NowSeconds();
    *count = 0;

    int capacity = kInitialTerminatedCapacity;
    // malloc because the caller releases the buffer with free.
    char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(capacity)));
    if (buffer == nullptr) {
        Fail(trace, lastError, -509, -2019, "Memory problem!? Allocate buffer failed");
    }

    const int length = static_cast<int>(terminatorLength);
    for (;;) {
        // Room for the byte to be read and the NUL after it.
        if (*count + 1 >= capacity) {
            // The count is an int: a line that never ends fails here instead of overflowing.
            char* larger = capacity > INT_MAX / 2
                               ? nullptr
                               : static_cast<char*>(
                                     std::realloc(buffer, static_cast<std::size_t>(capacity) * 2));
            if (larger == nullptr) {
                std::free(buffer);
                Fail(trace, lastError, -509, -2015, "Memory problem!? Reallocate buffer failed");
            }
            buffer = larger;
            capacity *= 2;
        }

        const RawRead read = ReadRaw(buffer + *count, 1);
        if (read.status == RawReadStatus::Pending) {
            continue;
        }
        if (read.status == RawReadStatus::Failed) {
            std::free(buffer);
            Fail(trace, lastError, -508, -2016,
                 Format("Reading from serial port failed; (%d)", read.systemError));
        }
        if (read.bytes == 0) {
            const std::int64_t now = NowSeconds();
            if ((now - silenceStart) * 10 > timeoutTenths) {
                std::free(buffer);
                Fail(trace, lastError, -515, -2018,
                     Format("Timeout while waiting for serial port to respond; (%d "
                            "1/10:%lld-%lld,%d)",
                            timeoutTenths, static_cast<long long>(now),
                            static_cast<long long>(silenceStart), 1000));
            }
            continue;
        }

        Dump(trace, buffer + *count, 1);
        if (length > 0 && buffer[*count] == terminator[length - 1] && *count >= length - 1 &&
            std::memcmp(buffer + *count - (length - 1), terminator,
                        static_cast<std::size_t>(length)) == 0) {
            TraceText("terminated buffer found");
            buffer[*count + 1] = '\0';
            return buffer;
        }
        ++*count;
        silenceStart = NowSeconds();
    }
}

void SetSerialInterruptFlag(const volatile std::sig_atomic_t* flag) {
    interruptFlag = flag;
}

bool SerialInterruptRequested() {
    return interruptFlag != nullptr && *interruptFlag != 0;
}

int Cpi_SerialPort::WriteBudgetMs(int count) const {
    // Start bit, data bits, parity bit, stop bits.
    const int size = dataBits & 0xFF;
    const int bits = 1 + (size >= 5 && size <= 8 ? size : 8) +
                     (parity == 1 || parity == 2 ? 1 : 0) +
                     (stopBits == 2 || stopBits == 5 ? 2 : 1);
    const std::int64_t lineMs =
        baudRate > 0 ? (static_cast<std::int64_t>(count) * bits * 1000 + baudRate - 1) / baudRate
                     : 0;
    const std::int64_t budget = lineMs + (writeMarginMs > 0 ? writeMarginMs : 0);
    return budget < INT_MAX ? static_cast<int>(budget) : INT_MAX;
}

int Cpi_SerialPort::Write(const char* data, int count) {
    TraceText("Cpi_SerialPort::Write()");
    lastError = 0;
    if (count <= 0) {
        return 0;
    }
    // One deadline for the whole block, attempts included: a line that takes nothing
    // fails within the bytes' line time and the margin, never five times that.
    const int budgetMs = WriteBudgetMs(count);
    // The window is served while the write waits; its clock may abandon the write.
    const SerialWriteWait wait{NowMs() + budgetMs, [] { CurrentClock().SleepMs(0); }};
    int sent = 0;
    SerialTransfer transfer{SerialTransferStatus::Failed, 0, NotOpenSystemError()};
    // A failed attempt may have put part of the block on the line already: the next
    // attempt goes on after it, so no byte goes out twice.
    for (int attempt = 0; attempt < kWriteAttempts && sent < count; ++attempt) {
        const char* rest = data + sent;
        const int remaining = count - sent;
        Dump(trace, rest, remaining);
        transfer = port ? port->Write(rest, remaining, wait)
                        : SerialTransfer{SerialTransferStatus::Failed, 0, NotOpenSystemError()};
        if (transfer.bytes > 0) {
            sent += transfer.bytes < remaining ? transfer.bytes : remaining;
        }
        if (transfer.status == SerialTransferStatus::Completed) {
            continue;
        }
        // A stop, or a line that missed the deadline: every further attempt would wait
        // out the same stall.
        if (transfer.systemError == SerialTimedOutError() ||
            (transfer.systemError == SerialInterruptedError() && SerialInterruptRequested()) ||
            NowMs() >= wait.deadlineMs) {
            break;
        }
    }
    if (sent == count && transfer.status == SerialTransferStatus::Completed) {
        return count;
    }

    // Nothing after a block that did not go out whole may act as if it had: the
    // instrument would answer for bytes it never received.
    if (transfer.systemError == SerialInterruptedError() && SerialInterruptRequested()) {
        // The owner hears of the stop first: its clock may end the step its own way.
        CurrentClock().SleepMs(0);
        Fail(trace, lastError, -513, -2027,
             Format("Writing to serial port stopped; %d of %d bytes sent", sent, count));
    }
    if (transfer.systemError == SerialTimedOutError() || NowMs() >= wait.deadlineMs) {
        Fail(trace, lastError, -513, -2026,
             Format("Writing to serial port timed out; %d of %d bytes sent within %d ms", sent,
                    count, budgetMs));
    }
    Fail(trace, lastError, -513, -2025,
         Format("Writing to serial port failed; %d of %d bytes sent (%d)", sent, count,
                transfer.systemError));
}

bool Cpi_SerialPort::SendBreak(int) {
    TraceText("Cpi_SerialPort::SendBreak()");
    lastError = 0;
    if (const int error = port ? port->SetBreak() : NotOpenSystemError(); error != 0) {
        Fail(trace, lastError, -510, -2020,
             Format("Access to COM port failed; Can not set communication break (%d)", error));
    }
    if (const int error = port->ClearBreak(); error != 0) {
        Fail(trace, lastError, -511, -2021,
             Format("Access to COM port failed; Can not clear communication break (%d)", error));
    }
    return true;
}

bool Cpi_SerialPort::Cancel() {
    TraceText("Cpi_SerialPort::Cancel()");
    return port ? port->Cancel() : false;
}

bool Cpi_SerialPort::SetBaudRate(int newBaudRate, int shownRate) {
    lastError = 0;
    TraceText(Format("Cpi_SerialPort::SetBaudRate(%d,%d)", newBaudRate,
                     shownRate != 0 ? shownRate : newBaudRate)
                  .c_str());
    if (const int error = port ? port->ReadConfiguration() : NotOpenSystemError(); error != 0) {
        Fail(trace, lastError, -503, -2022,
             Format("Access to COM port failed; Can not get communication status (%d)", error));
    }
    if (const int error = port->ApplySpeed(newBaudRate); error != 0) {
        Fail(trace, lastError, -504, -2023,
             Format("Access to COM port failed; Can not set communication status (%d)", error));
    }
    baudRate = newBaudRate;
    return true;
}

void Cpi_SerialPort::WaitForTimeOut() {
    TraceText("Cpi_SerialPort::WaitForTimeOut()");
    lastError = 0;
    std::int64_t silenceStart = NowSeconds();
    char slot = '\0';
    for (;;) {
        const RawRead read = ReadRaw(&slot, 1);
        if (read.status == RawReadStatus::Pending) {
            continue;
        }
        if (read.status == RawReadStatus::Failed) {
            Fail(trace, lastError, -508, -2030,
                 Format("Reading from serial port failed; (%d, %d, '%c')", read.systemError,
                        read.bytes, ShownByte(slot)));
        }
        if (read.bytes > 0) {
            silenceStart = NowSeconds();
        } else if ((NowSeconds() - silenceStart) * 10 > timeoutTenths) {
            TraceText("Timeout");
            return;
        }
    }
}

bool Cpi_SerialPort::WaitFor(const char* pattern, int length) {
    TraceText("Cpi_SerialPort::WaitFor()");
    lastError = 0;
    // A longer block would not fit the receive area, so it can never be seen.
    if (length > kWaitForAreaSize) {
        return false;
    }
    std::int64_t silenceStart = NowSeconds();
    char area[kWaitForAreaSize] = {};
    int position = 0;
    for (;;) {
        const RawRead read = ReadRaw(area + position, 1);
        if (read.status == RawReadStatus::Pending) {
            continue;
        }
        if (read.status == RawReadStatus::Failed) {
            Fail(trace, lastError, -508, -2030,
                 Format("Reading from serial port failed; (%d, %d, '%c')", read.systemError,
                        read.bytes, ShownByte(area[position])));
        }
        if (read.bytes == 0) {
            if ((NowSeconds() - silenceStart) * 10 > timeoutTenths) {
                TraceText("timeout");
                return false;
            }
            continue;
        }
        ++position;
        silenceStart = NowSeconds();
        if (length <= 0 || (position >= length &&
                            std::memcmp(area, pattern, static_cast<std::size_t>(length)) == 0)) {
            TraceText("WaitFor returns true");
            return true;
        }
        if (position >= length) {
            position = 0;
        }
    }
}
