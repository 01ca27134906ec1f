#pragma once

#include <string>

// Start-up inputs of the Win32 program, taken from the wide texts that Windows gives.

// UTF-8 from UTF-16 and back (the dialog logic speaks UTF-8).
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);

// The tail of a command line as GetCommandLineW returns it: everything after the
// program's name and the blanks that follow it. The name ends at its closing quote when
// it starts with one, else at the first blank or tab, as the C runtime reads it.
std::wstring CommandLineTail(const std::wstring& commandLine);

// The file name of a module path without directory and extension ("C:\x\fwupdate.exe"
// gives "fwupdate").
std::wstring ExecutableName(const std::wstring& modulePath);
