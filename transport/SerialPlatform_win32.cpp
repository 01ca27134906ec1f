#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "SerialPlatform.h"

namespace {

constexpr DWORD kEventMask = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD |
                             EV_BREAK | EV_ERR | EV_RING;  // 511
constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 1024;

int LastError() {
    return static_cast<int>(GetLastError());
}

class Win32SerialPort : public SerialPlatformPort {
public:
    explicit Win32SerialPort(HANDLE portHandle) : handle(portHandle) {}
    ~Win32SerialPort() override {
        // Closing the port ends what it still has in progress; the record and the area it
        // uses stay until that has come back.
        if (overlapped.hEvent != nullptr && !Settled()) {
            TakeBack();
        }
        CloseHandle(handle);
        if (overlapped.hEvent != nullptr) {
            CloseHandle(overlapped.hEvent);
        }
    }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    int ReadConfiguration() override {
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        return GetCommState(handle, &dcb) ? 0 : LastError();
    }

    int ApplyConfiguration(const SerialLineSettings& settings) override {
        dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = settings.hardwareHandshake ? TRUE : FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = settings.hardwareHandshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits & 0xFF);
        dcb.Parity = settings.parity == 1   ? ODDPARITY
                     : settings.parity == 2 ? EVENPARITY
                                            : NOPARITY;
        dcb.StopBits = settings.stopBits == 2   ? TWOSTOPBITS
                       : settings.stopBits == 5 ? ONE5STOPBITS
                                                : ONESTOPBIT;
        if (settings.xonXoff) {
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            dcb.fTXContinueOnXoff = TRUE;
            dcb.XonChar = 0x11;
            dcb.XoffChar = 0x13;
        }
        return SetCommState(handle, &dcb) ? 0 : LastError();
    }

    int CreateIoEvent() override {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        return overlapped.hEvent != nullptr ? 0 : LastError();
    }

    int SetTimeouts() override {
        // Reads return at once with what has arrived; writes are bounded by the port's own
        // deadline, which a stop can end early.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        return SetCommTimeouts(handle, &timeouts) ? 0 : LastError();
    }

    int SetEventMask() override { return SetCommMask(handle, kEventMask) ? 0 : LastError(); }

    int SetQueueSizes() override {
        return SetupComm(handle, kInputQueue, kOutputQueue) ? 0 : LastError();
    }

    int ApplySpeed(int baudRate) override {
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        return SetCommState(handle, &dcb) ? 0 : LastError();
    }

    SerialTransfer Read(char* buffer, int count) override {
        if (count <= 0) {
            return {SerialTransferStatus::Completed, 0, 0};
        }
        if (!Settled()) {
            return {SerialTransferStatus::Failed, 0, ERROR_BUSY};
        }
        // The system fills the port's own area, so a read that it holds longer than this
        // call can never write into the caller's buffer.
        transferArea.resize(static_cast<std::size_t>(count));
        DWORD received = 0;
        if (ReadFile(handle, transferArea.data(), static_cast<DWORD>(count), &received,
                     &overlapped)) {
            return Delivered(buffer, received);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {SerialTransferStatus::Failed, static_cast<int>(received),
                    static_cast<int>(error)};
        }
        // Reads return at once: take back one that the driver still holds, keeping
        // whatever it delivered before the cancel.
        TakeBack();
        received = 0;
        if (GetOverlappedResult(handle, &overlapped, &received, FALSE) ||
            GetLastError() == ERROR_OPERATION_ABORTED) {
            return received > 0 ? Delivered(buffer, received)
                                : SerialTransfer{SerialTransferStatus::Pending, 0, 0};
        }
        if (GetLastError() == ERROR_IO_INCOMPLETE) {
            return {SerialTransferStatus::Pending, 0, 0};
        }
        return {SerialTransferStatus::Failed, 0, LastError()};
    }

    SerialTransfer Write(const char* data, int count, const SerialWriteWait& wait) override {
        if (count <= 0) {
            return {SerialTransferStatus::Completed, 0, 0};
        }
        if (!Settled()) {
            return {SerialTransferStatus::Failed, 0, ERROR_BUSY};
        }
        transferArea.assign(data, data + count);
        DWORD written = 0;
        if (WriteFile(handle, transferArea.data(), static_cast<DWORD>(count), &written,
                      &overlapped)) {
            return {SerialTransferStatus::Completed, static_cast<int>(written), 0};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {SerialTransferStatus::Failed, static_cast<int>(written),
                    static_cast<int>(error)};
        }
        // Waited for in slices against the deadline, never without a bound: a wedged
        // adapter fails the write, and a stop or the owner's clock ends the wait at once.
        for (;;) {
            if (SerialInterruptRequested()) {
                return Abandon(count, SerialInterruptedError());
            }
            const std::int64_t left = wait.deadlineMs - NowMs();
            if (left <= 0) {
                return Abandon(count, SerialTimedOutError());
            }
            const DWORD slice =
                static_cast<DWORD>(left < kSerialWaitSliceMs ? left : kSerialWaitSliceMs);
            const DWORD outcome = WaitForSingleObject(overlapped.hEvent, slice);
            if (outcome == WAIT_OBJECT_0) {
                written = 0;
                if (GetOverlappedResult(handle, &overlapped, &written, FALSE)) {
                    return {SerialTransferStatus::Completed, static_cast<int>(written), 0};
                }
                return {SerialTransferStatus::Failed, static_cast<int>(written), LastError()};
            }
            if (outcome != WAIT_TIMEOUT) {
                return Abandon(count, LastError());
            }
            if (wait.betweenSlices) {
                try {
                    wait.betweenSlices();
                } catch (...) {
                    Abandon(count, SerialInterruptedError());
                    throw;
                }
            }
        }
    }

    int SetBreak() override { return SetCommBreak(handle) ? 0 : LastError(); }
    int ClearBreak() override { return ClearCommBreak(handle) ? 0 : LastError(); }
    bool Cancel() override { return CancelIo(handle) != FALSE; }

private:
    // How long a cancelled transfer may take to come back before the port gives up on it.
    static constexpr DWORD kTakeBackMs = 2000;

    SerialTransfer Delivered(char* buffer, DWORD received) {
        if (received > 0) {
            std::memcpy(buffer, transferArea.data(), received);
        }
        return {SerialTransferStatus::Completed, static_cast<int>(received), 0};
    }

    // Cancels the transfer in progress and waits, bounded, until the system has let go of
    // it.
    void TakeBack() {
        CancelIoEx(handle, &overlapped);
        WaitForSingleObject(overlapped.hEvent, kTakeBackMs);
    }

    // Ends a pending write of `count` bytes; those that went out before the cancel are
    // counted, and a write that completed meanwhile stands.
    SerialTransfer Abandon(int count, int reason) {
        TakeBack();
        DWORD written = 0;
        const BOOL completed = GetOverlappedResult(handle, &overlapped, &written, FALSE);
        if (!completed && GetLastError() == ERROR_IO_INCOMPLETE) {
            written = 0;
        }
        if (completed && static_cast<int>(written) == count) {
            return {SerialTransferStatus::Completed, count, 0};
        }
        return {SerialTransferStatus::Failed, static_cast<int>(written), reason};
    }

    // False while a transfer that was given up still holds the overlapped record: the next
    // one must not reuse it.
    bool Settled() const {
        return overlapped.hEvent == nullptr ||
               WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
    }

    HANDLE handle;
    OVERLAPPED overlapped{};
    DCB dcb{};
    std::vector<char> transferArea;
};

SerialOpenFailure ClassifyOpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return SerialOpenFailure::NotFound;
        case ERROR_ACCESS_DENIED:
            return SerialOpenFailure::InUse;
        default:
            return SerialOpenFailure::Other;
    }
}

}  // namespace

SerialOpenResult OpenSerialPlatformPort(const char* name) {
    // The device namespace prefix lets COM10 and above open; a name that already has it
    // is taken as it stands.
    const std::string path = std::string(name).rfind("\\\\.\\", 0) == 0
                                 ? std::string(name)
                                 : "\\\\.\\" + std::string(name);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {nullptr, ClassifyOpenError(error), static_cast<int>(error)};
    }
    return {std::make_unique<Win32SerialPort>(handle), SerialOpenFailure::None, 0};
}

int SerialInterruptedError() {
    return ERROR_OPERATION_ABORTED;
}

int SerialTimedOutError() {
    return ERROR_TIMEOUT;
}

void RunDetached(std::function<void()> work) {
    // A thread of the system's own: nothing of the C++ runtime's thread support to wait
    // for, and the handle is let go at once.
    auto* task = new std::function<void()>(std::move(work));
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            std::unique_ptr<std::function<void()>> owned(
                static_cast<std::function<void()>*>(parameter));
            (*owned)();
            return 0;
        },
        task, 0, nullptr);
    if (thread == nullptr) {
        // No thread to be had: the work runs here, as it did before it had one.
        std::unique_ptr<std::function<void()>> owned(task);
        (*owned)();
        return;
    }
    CloseHandle(thread);
}

const char* DeviceFolder() {
    return "";
}

int NotOpenSystemError() {
    return ERROR_INVALID_HANDLE;
}
