#pragma once

#include <string>

#include "Cpi_SerialPort.h"
#include "UnitType.h"

// The Renesas M32C/87 serial I/O boot loader: single command bytes, each followed by
// a fixed pause before the answer is read (reads never wait).
class kv_M32C87serial : public Cpi_SerialPort {
public:
    // ReadStatus gives up after this long without a ready status byte. A full-chip
    // erase of the M32C/87 takes a few seconds at most; this leaves ample margin.
    static constexpr int kStatusPollLimitMs = 30000;

    kv_M32C87serial();
    ~kv_M32C87serial() override = default;

    virtual bool InitializeUnit();
    virtual void ApplyLineSettings();
    virtual std::string GetVersion();
    virtual bool SendBaudRateCommand(int rate);
    virtual bool ChangeBaudRate(int rate);
    virtual int CheckID();
    virtual int Erase();
    virtual bool ProgramPage(int address, const char* data, int length);
    virtual bool ReadStatus(int bit);
    virtual void ClearStatus();
    virtual void Lock(bool enable);
    virtual void SetUnit(UnitType unit);
    virtual int WriteRecord(const char* line, int length);

    UnitType unitCode = MERO;
};
