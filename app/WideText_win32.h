#pragma once

#include <string>

// UTF-8 from UTF-16 and back: the dialog logic speaks UTF-8, Windows' wide calls UTF-16.
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
