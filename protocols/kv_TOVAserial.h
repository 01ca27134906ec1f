#pragma once

#include "kv_M32C87serial.h"

// The TOVA boot loader's text protocol at a fixed 57600 baud: fixed messages for the
// handshake and the erase, then every S-record line, each answered by the instrument.
class kv_TOVAserial : public kv_M32C87serial {
public:
    static constexpr int kAnswerCapacity = 50;

    kv_TOVAserial();
    ~kv_TOVAserial() override = default;

    bool InitializeUnit() override;
    void ApplyLineSettings() override;
    std::string GetVersion() override;
    bool SendBaudRateCommand(int rate) override;
    bool ChangeBaudRate(int rate) override;
    int CheckID() override;
    int Erase() override;
    bool ReadStatus(int bit) override;
    void ClearStatus() override;
    void Lock(bool enable) override;
    void SetUnit(UnitType unit) override;
    int WriteRecord(const char* line, int length) override;

    // Collects characters into `answer` (capacity characters plus a NUL) until they
    // form one of the seven protocol messages, or the line stays silent too long.
    bool WaitForAnswer(char* answer, int capacity);

    UnitType familyCode = TOVA;
};
