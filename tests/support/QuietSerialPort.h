#pragma once

#include "SerialPlatform.h"

// The platform side of a scripted line: every set-up step succeeds and changes nothing,
// break and cancel are taken; a test gives it Read and Write.
class QuietSerialPort : public SerialPlatformPort {
public:
    int ReadConfiguration() override { return 0; }
    int ApplyConfiguration(const SerialLineSettings&) override { return 0; }
    int CreateIoEvent() override { return 0; }
    int SetTimeouts() override { return 0; }
    int SetEventMask() override { return 0; }
    int SetQueueSizes() override { return 0; }
    int ApplySpeed(int) override { return 0; }
    int SetBreak() override { return 0; }
    int ClearBreak() override { return 0; }
    bool Cancel() override { return true; }
};
