#include <windows.h>

#include <string>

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
        if (overlapped.hEvent != nullptr) {
            CloseHandle(overlapped.hEvent);
        }
        CloseHandle(handle);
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
        // Reads return at once with what has arrived; writes have no time-out.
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
        DWORD received = 0;
        if (ReadFile(handle, buffer, static_cast<DWORD>(count), &received, &overlapped)) {
            return {SerialTransferStatus::Completed, static_cast<int>(received), 0};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {SerialTransferStatus::Failed, static_cast<int>(received),
                    static_cast<int>(error)};
        }
        // The buffer belongs to the caller only until this returns: take back a read that
        // the driver still holds before leaving, keeping whatever it delivered.
        CancelIo(handle);
        if (GetOverlappedResult(handle, &overlapped, &received, TRUE)) {
            return {SerialTransferStatus::Completed, static_cast<int>(received), 0};
        }
        return {SerialTransferStatus::Pending, 0, 0};
    }

    SerialTransfer Write(const char* data, int count) override {
        DWORD written = 0;
        if (WriteFile(handle, data, static_cast<DWORD>(count), &written, &overlapped)) {
            return {SerialTransferStatus::Completed, static_cast<int>(written), 0};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {SerialTransferStatus::Failed, static_cast<int>(written),
                    static_cast<int>(error)};
        }
        if (!GetOverlappedResult(handle, &overlapped, &written, TRUE)) {
            return {SerialTransferStatus::Failed, static_cast<int>(written), LastError()};
        }
        return {SerialTransferStatus::Completed, static_cast<int>(written), 0};
    }

    int SetBreak() override { return SetCommBreak(handle) ? 0 : LastError(); }
    int ClearBreak() override { return ClearCommBreak(handle) ? 0 : LastError(); }
    bool Cancel() override { return CancelIo(handle) != FALSE; }

private:
    HANDLE handle;
    OVERLAPPED overlapped{};
    DCB dcb{};
};

SerialOpenFailure ClassifyOpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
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

int NotOpenSystemError() {
    return ERROR_INVALID_HANDLE;
}
