/*
 * The Cpi_Interface methods as defined here do no device input or output. Open and Close forward
 * to OpenDevice and CloseDevice, which return false. Reads and writes report zero bytes. The
 * line-setting methods only store their values in members.
 */
#include "Cpi_Interface.h"

bool Cpi_Interface::Close() {
    return CloseDevice();
}

bool Cpi_Interface::Open() {
    return OpenDevice();
}

int Cpi_Interface::Read(char*, int) {
    return 0;
}

// Returns null and leaves the length out-parameter unchanged.
char* Cpi_Interface::ReadTerninated(int*, const char*, unsigned) {
    return nullptr;
}

int Cpi_Interface::Reserved(int) {
    return 0;
}

bool Cpi_Interface::SendBreak(int) {
    // SendBreak, SetBaudRate and WaitFor report success without doing anything, while Cancel
    // reports failure.
    return true;
}

bool Cpi_Interface::Cancel() {
    return false;
}

int Cpi_Interface::Write(const char*, int) {
    return 0;
}

void Cpi_Interface::SetXonXoff(bool on) {
    // Stored as 1 or 0 in an int member.
    xonXoff = on ? 1 : 0;
}

void Cpi_Interface::SetLineSettings(int newBaudRate, int newParity, int newDataBits,
                                    int newStopBits, bool newHardwareHandshake) {
    // All five settings are stored as given, with no range check.
    baudRate = newBaudRate;
    parity = newParity;
    dataBits = newDataBits;
    stopBits = newStopBits;
    hardwareHandshake = newHardwareHandshake;
}

bool Cpi_Interface::SetBaudRate(int, int) {
    return true;
}

void Cpi_Interface::WaitForTimeOut() {}

bool Cpi_Interface::WaitFor(const char*, int) {
    return true;
}

bool Cpi_Interface::CloseDevice() {
    return false;
}

bool Cpi_Interface::OpenDevice() {
    return false;
}
