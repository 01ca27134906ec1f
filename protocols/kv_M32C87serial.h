#pragma once

#include <string>

#include "Cpi_SerialPort.h"
#include "UnitType.h"

// The Renesas M32C/87 serial I/O boot loader: single command bytes, each followed by
// a fixed pause before the answer is read (reads never wait).
class kv_M32C87serial : public Cpi_SerialPort {
public:
    // ReadStatus gives up once its pauses add up to this without a ready status byte.
    // Erasing every block of a 1 MiB M32C/87 flash takes around 13 s typically (0.3 to
    // 0.8 s per block), more on worn parts; a minute leaves margin for the worst case.
    static constexpr int kStatusPollLimitMs = 60000;
    // A page read may take this much longer than the bytes need on the line: a USB
    // adapter holds received bytes back for its latency timer (16 ms by default), and a
    // loaded PC may be slow to look.
    static constexpr int kPageReadMarginMs = 500;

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

    // Reads `length` bytes of flash from the page at `address` (its low byte is ignored)
    // into `data`; returns how many arrived within the bound, `length` when all did. The
    // loader answers only after a passed ID check.
    int ReadPage(int address, char* data, int length);

    UnitType unitCode = MERO;
};
