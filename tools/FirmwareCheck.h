#pragma once

#include <string>

// The build-time check of a firmware to be built in: the same checks as an update makes,
// with the line limit of the family that the header names, so that a firmware every
// update would refuse fails the build instead.
namespace firmware_tools {

// `text` is plain S-record text, or the enciphered form when `enciphered`. Returns
// false with the reason in `error`.
bool CheckBuiltInFirmware(const std::string& header, std::string text, bool enciphered,
                          std::string& error);

}  // namespace firmware_tools
