#pragma once

// The abstract device: line settings and sixteen operations, each with a neutral
// default so that a concrete device overrides only what it supports. The order of the
// virtual operations is part of the design; keep it.
class Cpi_Interface {
public:
    virtual ~Cpi_Interface() = default;
    virtual bool Close();
    virtual bool Open();
    virtual int Read(char* buffer, int count);
    virtual char* ReadTerninated(int* count, const char* terminator, unsigned terminatorLength);
    virtual int Reserved(int);
    virtual bool SendBreak(int);
    virtual bool Cancel();
    virtual int Write(const char* data, int count);
    virtual void SetXonXoff(bool on);
    virtual void SetLineSettings(int baudRate, int parity, int dataBits, int stopBits,
                                 bool hardwareHandshake);
    virtual bool SetBaudRate(int baudRate, int shownRate);
    virtual void WaitForTimeOut();
    virtual bool WaitFor(const char* pattern, int length);
    virtual bool CloseDevice();
    virtual bool OpenDevice();

    int baudRate = 0;
    int parity = 0;
    int dataBits = 8;
    int stopBits = 1;
    bool hardwareHandshake = false;
    int xonXoff = 0;
};
