/*
 * Checks firmware text at build time. It deciphers the text when asked, parses it into a
 * FirmwareImage, and validates it against the line limit of the unit type named by the header. Any
 * failure returns false with a readable reason in error. The text is taken by value, so
 * deciphering in place leaves the caller's copy alone.
 */
#include "FirmwareCheck.h"

#include "FirmwareCipher.h"
#include "FirmwareImage.h"
#include "UnitType.h"

namespace firmware_tools {

bool CheckBuiltInFirmware(const std::string& header, std::string text, bool enciphered,
                          std::string& error) {
    if (enciphered) {
        // The table is built before decoding. decodeText reports failure by throwing a C string,
        // which becomes part of the error.
        firmware_cipher::buildTable();
        try {
            firmware_cipher::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
        } catch (const char* message) {
            error = std::string("cannot be deciphered: ") + message;
            return false;
        }
    }
    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), 256);
    const int result = image.Validate(FirmwareImage::LineLimitFor(UnitTypeFromName(header)));
    if (result != 0) {
        error = "line " + std::to_string(image.lineCount) + " is refused (Validate result " +
                std::to_string(result) + ")";
        return false;
    }
    // A text that passes Validate is still refused when it holds no data records.
    if (image.dataRecordCount == 0) {
        error = "holds no data records";
        return false;
    }
    return true;
}

}  // namespace firmware_tools
