/*
 * Speaks the TOVA boot loader's text protocol, in which every command and answer is one of a fixed
 * set of strings. `WaitForAnswer` reads one byte at a time until the bytes gathered so far equal
 * one of those strings, or until silence or a full buffer ends the wait. `InitializeUnit`, `Erase`
 * and `WriteRecord` each send a string and judge the answer that comes back. The version, baud
 * rate, ID, status and lock steps do nothing and report success, so a common update sequence can
 * still call them.
 */
#include "kv_TOVAserial.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "kv_exception.h"

namespace {

constexpr char kHandshake[] = "M313MmpBduq_AFOBLI";
constexpr char kReady[] = "Z846QhgtmIERG_Y6Z5";
constexpr char kWait[] = "S005TOVAWait39";
constexpr char kNotReady[] = "S005NotReady74";
constexpr char kErase[] = "J289Dokha_9O";
constexpr char kDone[] = "S003Done16";
constexpr char kError[] = "S004Error_32";

// `IsMessage` accepts only these strings, so a new answer must also be added here.
constexpr const char* kMessages[] = {kHandshake, kReady, kWait, kNotReady, kErase, kDone, kError};

constexpr int kHandshakeAttempts = 20;
constexpr int kRetryPauseMs = 100;
constexpr int kRecordPauseMs = 50;
constexpr int kReadPauseMs = 2;
// Silent reads after the idle time-out has struck before the wait is given up.
constexpr int kTimeoutLimit = 20;

// Header, count and end records may hold nothing a boot loader stores, so a refusal of
// one of them does not end the transfer; it is only traced.
bool IsDataRecord(const char* line, int length) {
    return length >= 2 && line[0] == 'S' && (line[1] == '1' || line[1] == '2' || line[1] == '3');
}

bool IsMessage(const char* text) {
    for (const char* message : kMessages) {
        if (std::strcmp(text, message) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

kv_TOVAserial::kv_TOVAserial() {
    xonXoff = 0;
    SetLineSettings(57600, 0, 8, 1, false);
    lastError = 0;
    familyCode = TOVA;
    // The silence limit is in tenths of a second and is compared as whole seconds times ten, so 70
    // needs at least 8 seconds of silence.
    timeoutTenths = 70;
}

// `answer` must hold capacity + 1 bytes, because a NUL is written after the last byte received;
// callers pass arrays of kAnswerCapacity + 2.
bool kv_TOVAserial::WaitForAnswer(char* answer, int capacity) {
    lastError = 0;
    int received = 0;
    int timeouts = 0;
    answer[0] = '\0';
    if (capacity <= 0) {
        return false;
    }
    std::int64_t silenceStart = NowSeconds();
    for (;;) {
        SleepMs(kReadPauseMs);
        const RawRead read = ReadRaw(answer + received, 1);
        if (read.status == RawReadStatus::Failed) {
            // The failure is traced before the exception is thrown, so the trace keeps the error
            // code, the byte count and the byte.
            lastError = -508;
            // A NUL would cut the message short where the byte stands.
            const char shown = answer[received] == '\0' ? '.' : answer[received];
            char text[128];
            std::snprintf(text, sizeof text, "Reading from serial port failed; (%d, %d, '%c')",
                          read.systemError, read.bytes, shown);
            TraceText(text);
            throw kv_exception(-2030, text, false);
        }
        // A pending read counts as silence too, so that it cannot keep the loop forever.
        if (read.status == RawReadStatus::Pending || read.bytes <= 0) {
            // `silenceStart` is not reset after a time-out, so once the limit has passed, each
            // further silent read counts as another time-out. The 21st one, only milliseconds
            // later, ends the wait.
            if ((NowSeconds() - silenceStart) * 10 > timeoutTenths) {
                TraceText("timeout");
                ++timeouts;
                answer[received] = '\0';
                if (timeouts > kTimeoutLimit) {
                    return false;
                }
            }
            continue;
        }
        ++received;
        answer[received] = '\0';
        timeouts = 0;
        silenceStart = NowSeconds();
        // The whole buffer is compared, so a stray byte ahead of a message keeps it from ever
        // matching.
        if (IsMessage(answer)) {
            TraceText("WaitForAnswer(), received expected answer");
            TraceText(answer);
            return true;
        }
        // Matching starts at the first character, so a full buffer can never match.
        if (received >= capacity) {
            TraceText("WaitForAnswer(), answer buffer full");
            TraceText(answer);
            return false;
        }
    }
}

bool kv_TOVAserial::InitializeUnit() {
    TraceText("kv_TOVAserial::InitializeUnit()");
    char answer[kAnswerCapacity + 2];
    // "Wait" and "NotReady" answers lead to another handshake after 100 ms; silence or any other
    // message ends the attempt with false.
    for (int attempt = 1; attempt <= kHandshakeAttempts; ++attempt) {
        Write(kHandshake, static_cast<int>(std::strlen(kHandshake)));
        TraceText(kHandshake);
        if (!WaitForAnswer(answer, kAnswerCapacity)) {
            return false;
        }
        if (std::strcmp(answer, kReady) == 0) {
            return true;
        }
        if (std::strcmp(answer, kWait) != 0 && std::strcmp(answer, kNotReady) != 0) {
            return false;
        }
        SleepMs(kRetryPauseMs);
    }
    return true;
}

void kv_TOVAserial::ApplyLineSettings() {
    SetLineSettings(57600, 0, 8, 1, false);
}

std::string kv_TOVAserial::GetVersion() {
    return std::string();
}

bool kv_TOVAserial::SendBaudRateCommand(int) {
    return true;
}

bool kv_TOVAserial::ChangeBaudRate(int) {
    return true;
}

int kv_TOVAserial::CheckID() {
    return 0;
}

int kv_TOVAserial::Erase() {
    TraceText("kv_TOVAserial::Erase()");
    Write(kErase, static_cast<int>(std::strlen(kErase)));
    TraceText(kErase);
    char answer[kAnswerCapacity + 2];
    // The update ends at a refused erase, so a refusal as the first answer need not wait
    // for a second one.
    bool answered = WaitForAnswer(answer, kAnswerCapacity);
    // An Error answer as the first reply ends the erase at once. Otherwise a second message is
    // needed, and the erase succeeds when that message is also anything but Error.
    bool refused = answered && std::strcmp(answer, kError) == 0;
    if (answered && !refused) {
        answered = WaitForAnswer(answer, kAnswerCapacity);
        refused = answered && std::strcmp(answer, kError) == 0;
    }
    if (answered && !refused) {
        return 0;
    }
    TraceText(refused ? "Erase(): Erase refused" : "Erase(): Unexpected answer received");
    TraceText(answer);
    return 1;
}

bool kv_TOVAserial::ReadStatus(int) {
    return true;
}

void kv_TOVAserial::ClearStatus() {}

void kv_TOVAserial::Lock(bool) {}

void kv_TOVAserial::SetUnit(UnitType unit) {
    familyCode = unit;
}

int kv_TOVAserial::WriteRecord(const char* line, int length) {
    TraceText("kv_TOVAserial::WriteRecord");
    Write(line, length);
    // The pause comes before the answer is awaited, giving the loader time to handle the record.
    SleepMs(kRecordPauseMs);
    char answer[kAnswerCapacity + 2];
    if (!WaitForAnswer(answer, kAnswerCapacity)) {
        TraceText("WriteRecord(): Unexpected answer received");
        TraceText(answer);
        return 1;
    }
    // Any recognised message other than Error, including Wait or NotReady, counts as acceptance.
    if (std::strcmp(answer, kError) != 0) {
        return 0;
    }
    // An Error answer to a header, count or end record (for example S0 or S9) still returns
    // success.
    if (!IsDataRecord(line, length)) {
        TraceText("WriteRecord(): Record without data refused, going on");
        return 0;
    }
    TraceText("WriteRecord(): Record refused");
    TraceText(answer);
    return 1;
}
