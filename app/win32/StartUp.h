#pragma once

#include <string>

#include "WideText_win32.h"
#include "Win32.h"

// Start-up inputs of the Win32 program, taken from the wide texts that Windows gives.

// The tail of a command line as GetCommandLineW returns it: everything after the
// program's name and the blanks that follow it. The name ends at its closing quote when
// it starts with one, else at the first blank or tab, as the C runtime reads it.
std::wstring CommandLineTail(const std::wstring& commandLine);

// The file name of a module path without directory and extension ("C:\x\fwupdate.exe"
// gives "fwupdate").
std::wstring ExecutableName(const std::wstring& modulePath);

// One dialog per logon session: a second one would fight the first for the serial port.
// The first program to claim `name` holds it for its lifetime and leaves its process id
// there; a later one finds that process and brings its window to the front.
class SingleInstance {
public:
    explicit SingleInstance(const std::wstring& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool First() const { return first; }
    // The first program's process id; 0 when unknown (it is still starting) or when this
    // program is the first.
    DWORD FirstProcess() const;

private:
    HANDLE mapping = nullptr;
    volatile LONG* shared = nullptr;
    bool first = true;
};

// Brings the window of `process` that the user can work with to the front: the box it
// shows (the reminder at start-up, a question), else its dialog; restores it when it is
// minimised. False when the process shows no window.
bool BringProcessWindowToFront(DWORD process);
