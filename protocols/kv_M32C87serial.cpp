#include "kv_M32C87serial.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Clock.h"

namespace {

constexpr char kSync = 0x00;
constexpr int kSyncCount = 18;
constexpr int kSyncPauseMs = 20;
constexpr int kAfterSyncPauseMs = 50;
// Every command's answer is read once this pause has passed; reads never wait.
constexpr int kCommandPauseMs = 50;

constexpr unsigned char kBaud9600 = 0xB0;
constexpr unsigned char kBaud19200 = 0xB1;
constexpr unsigned char kBaud38400 = 0xB2;
constexpr unsigned char kBaud57600 = 0xB3;
constexpr unsigned char kVersion = 0xFB;
constexpr unsigned char kReadStatus = 0x70;
constexpr unsigned char kClearStatus = 0x50;
constexpr unsigned char kLockEnable = 0x7A;
constexpr unsigned char kLockDisable = 0x75;
constexpr unsigned char kPageProgram = 0x41;
constexpr unsigned char kPageRead = 0xFF;

constexpr int kVersionLength = 10;
constexpr int kEchoReadLength = 5;
constexpr int kStatusReadLength = 3;
// Start, eight data bits and a stop bit per byte.
constexpr int kBitsPerByte = 10;
// How often a page read looks for the rest of its answer.
constexpr int kPageReadPollMs = 5;

// ID check: command, address of the first ID byte (0xFFFFDF, low byte first), count, and
// the system's seven-byte ID code.
constexpr unsigned char kIdCheck[] = {0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C,
                                      0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
constexpr unsigned char kEraseAll[] = {0xA7, 0xD0};

constexpr unsigned char kStatusReady = 0x80;
constexpr int kEraseStatusBit = 5;
constexpr int kProgramStatusBit = 4;

unsigned char BaudRateCommand(int rate) {
    switch (rate) {
        case 19200:
            return kBaud19200;
        case 38400:
            return kBaud38400;
        case 57600:
            return kBaud57600;
        default:
            return kBaud9600;
    }
}

}  // namespace

kv_M32C87serial::kv_M32C87serial() {
    xonXoff = 0;
    SetLineSettings(9600, 0, 8, 1, false);
    lastError = 0;
    unitCode = MERO;
}

bool kv_M32C87serial::InitializeUnit() {
    for (int i = 0; i < kSyncCount; ++i) {
        Write(&kSync, 1);
        SleepMs(kSyncPauseMs);
    }
    SleepMs(kAfterSyncPauseMs);
    return true;
}

void kv_M32C87serial::ApplyLineSettings() {
    SetLineSettings(9600, 0, 8, 1, false);
}

std::string kv_M32C87serial::GetVersion() {
    const char command = static_cast<char>(kVersion);
    Write(&command, 1);
    SleepMs(kCommandPauseMs);
    char answer[kVersionLength] = {};
    const int received = Read(answer, kVersionLength);
    const std::size_t length =
        received > 0 ? strnlen(answer, static_cast<std::size_t>(received)) : 0;
    return std::string(answer, length);
}

bool kv_M32C87serial::SendBaudRateCommand(int rate) {
    const char command = static_cast<char>(BaudRateCommand(rate));
    Write(&command, 1);
    SleepMs(kCommandPauseMs);
    char echo[kEchoReadLength] = {};
    return Read(echo, kEchoReadLength) > 0 && echo[0] == command;
}

bool kv_M32C87serial::ChangeBaudRate(int rate) {
    if (!SendBaudRateCommand(rate)) {
        return false;
    }
    SetBaudRate(rate, 0);
    return SendBaudRateCommand(rate);
}

int kv_M32C87serial::CheckID() {
    return Write(reinterpret_cast<const char*>(kIdCheck), sizeof kIdCheck);
}

int kv_M32C87serial::Erase() {
    ClearStatus();
    Write(reinterpret_cast<const char*>(kEraseAll), sizeof kEraseAll);
    SleepMs(kCommandPauseMs);
    return ReadStatus(kEraseStatusBit) ? 0 : 1;
}

bool kv_M32C87serial::ProgramPage(int address, const char* data, int length) {
    ClearStatus();
    const char command[] = {static_cast<char>(kPageProgram),
                            static_cast<char>((address >> 8) & 0xFF),
                            static_cast<char>((address >> 16) & 0xFF)};
    Write(command, sizeof command);
    Write(data, length);
    SleepMs(kCommandPauseMs);
    return ReadStatus(kProgramStatusBit);
}

bool kv_M32C87serial::ReadStatus(int bit) {
    const char command = static_cast<char>(kReadStatus);
    Write(&command, 1);
    // The loader answers busy (or not at all) while it erases; give up once the pauses
    // add up to the bound, so a loader that never gets ready fails the operation.
    int waitedMs = 0;
    for (;;) {
        if (waitedMs >= kStatusPollLimitMs) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "kv_M32C87serial::ReadStatus(): no ready status within %d ms",
                          kStatusPollLimitMs);
            TraceText(text);
            return false;
        }
        SleepMs(kCommandPauseMs);
        waitedMs += kCommandPauseMs;
        char answer[kStatusReadLength] = {};
        if (Read(answer, kStatusReadLength) <= 0) {
            continue;
        }
        const auto status = static_cast<unsigned char>(answer[0]);
        if ((status & kStatusReady) == 0) {
            SleepMs(kCommandPauseMs);
            waitedMs += kCommandPauseMs;
            // No question left unanswered when giving up: its late answer would stand
            // before the echo of the commands that follow (the lock, B0).
            if (waitedMs < kStatusPollLimitMs) {
                Write(&command, 1);
            }
            continue;
        }
        return bit < 0 || bit > 7 || (status & (1u << bit)) == 0;
    }
}

void kv_M32C87serial::ClearStatus() {
    const char command = static_cast<char>(kClearStatus);
    Write(&command, 1);
    SleepMs(kCommandPauseMs);
}

void kv_M32C87serial::Lock(bool enable) {
    const char command = static_cast<char>(enable ? kLockEnable : kLockDisable);
    Write(&command, 1);
    SleepMs(kCommandPauseMs);
}

void kv_M32C87serial::SetUnit(UnitType unit) {
    unitCode = unit;
}

int kv_M32C87serial::ReadPage(int address, char* data, int length) {
    // A byte left over from before (a late status, noise) would shift the whole answer.
    int stale = 0;
    for (char byte = 0;;) {
        const RawRead read = ReadRaw(&byte, 1);
        if (read.status != RawReadStatus::Completed || read.bytes <= 0) {
            break;
        }
        ++stale;
    }
    if (stale > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "kv_M32C87serial::ReadPage(): %d stale bytes dropped",
                      stale);
        TraceText(text);
    }
    const char command[] = {static_cast<char>(kPageRead), static_cast<char>((address >> 8) & 0xFF),
                            static_cast<char>((address >> 16) & 0xFF)};
    Write(command, sizeof command);
    // The answer cannot be complete before its bytes have crossed the line; after that,
    // look again until they are all there or the margin is spent. The bound is time
    // passed, not pauses asked for: on a busy machine each pause lasts longer.
    const int lineMs = baudRate > 0 ? (length * kBitsPerByte * 1000 + baudRate - 1) / baudRate : 0;
    const int limitMs = lineMs + kPageReadMarginMs;
    const std::int64_t deadline = NowMs() + limitMs;
    SleepMs(lineMs);
    int received = 0;
    for (;;) {
        const int got = Read(data + received, length - received);
        received += got > 0 ? got : 0;
        if (received >= length) {
            return received;
        }
        if (NowMs() >= deadline) {
            char text[112];
            std::snprintf(text, sizeof text,
                          "kv_M32C87serial::ReadPage(): %d of %d bytes of page 0x%06X within %d ms",
                          received, length, static_cast<unsigned>(address), limitMs);
            TraceText(text);
            return received;
        }
        SleepMs(kPageReadPollMs);
    }
}

int kv_M32C87serial::WriteRecord(const char*, int) {
    return -1;
}
