#pragma once

#include <string>

#include "FirmwareLoader.h"

enum class Language { English, German };

// The user's interface language from a locale name such as "de_DE.UTF-8" or "de-AT":
// German for German, English for everything else.
Language LanguageFromLocaleName(const std::string& localeName);

// String-table entry in UTF-8 (1 to 30, then the program's own texts from 31 on); an
// empty text for an unknown id.
const char* LoadString(int id, Language language);

// Texts of the dialog template that differ by language.
const char* BrowseButtonText(Language language);
const char* CancelButtonText(Language language);
// The firmware loader's messages in the user's language.
LoaderTexts LoaderTextsFor(Language language);

// A device error's text for a box in the user's language: the device code picks the
// text, and the system's own detail (the parenthesised codes at the end of `message`) is
// kept as it is. English, and a code without a text of its own, give `message` unchanged.
std::string DeviceErrorText(int errorCode, const std::string& message, Language language);

// Ids of the string table, named where the code refers to them.
enum StringId : int {
    IDS_CONNECTING = 1,
    IDS_CHANGE_BAUD = 2,
    IDS_BAUD_57600 = 3,
    IDS_UNLOCKING = 4,
    IDS_LOCKING = 5,
    IDS_CHECK_ID = 6,
    IDS_ERASING = 7,
    IDS_ERASED_STATUS = 8,
    IDS_ERASED = 9,
    IDS_LOADING = 10,
    IDS_LOADED = 11,
    IDS_COMPLETED = 12,
    IDS_UPDATED = 13,
    IDS_SUCCESS_BOX = 14,
    IDS_FAILURE_BOX = 15,
    IDS_CONNECT_REMINDER = 16,
    IDS_SEARCHING = 17,
    IDS_TRYING = 18,
    IDS_SELECT = 19,
    IDS_FILTER_ZEVRIN = 20,
    IDS_FILTER_MORVANLEK = 21,
    IDS_AUTO = 22,
    IDS_BAUD_9600 = 23,
    IDS_INVALID_FIRMWARE = 24,
    IDS_UPLOAD_ERROR = 25,
    IDS_PREPARE = 26,
    IDS_READY = 27,
    IDS_BAUD_19200 = 28,
    IDS_INIT_ERROR = 29,
    IDS_ERROR_FORMAT = 30,
    // Texts that the table of 30 does not hold, in both languages.
    IDS_COMMUNICATION_ERROR = 31,
    IDS_NO_CONNECTION = 32,
    IDS_ERASE_FAILED = 33,
    IDS_ERASE_ERROR = 34,
    IDS_BAUD_FAILED = 35,
    IDS_PREPARE_FAILED = 36,
    IDS_FAILED = 37,
    IDS_CANCELLING = 38,
    IDS_CANCELLED_UNCHANGED = 39,
    IDS_CANCEL_QUESTION = 40,
    IDS_CANCELLED_ERASED = 41,
    IDS_PORT_NO_ANSWER = 42,
    IDS_PORT_FAILED = 43,
    IDS_NO_PORT_ANSWERED = 44,
    IDS_NO_PORT_LISTED = 45,
    IDS_TRACE_IS_FIRMWARE = 46,
    IDS_TRACE_NOT_WRITABLE = 47,
    IDS_FILE_NOT_FOUND = 48,
    IDS_ERASE_FAILED_BOX = 49,
    IDS_MUST_UPDATE_AGAIN = 50,
    IDS_STOP_AFTER_ERASE = 51,
    IDS_STOP_AFTER_PAGE = 52,
    IDS_STOP_AFTER_RECORD = 53,
    IDS_STOP_AFTER_LAST = 54,
    IDS_WRITTEN_NOT_VERIFIED = 55,
    IDS_RUN_FAILED = 56,
    // Why the system may not sleep, log off or shut down during a run.
    IDS_SESSION_HOLD_REASON = 57,
    IDS_PORT_SERIAL = 58,
    IDS_PORT_USB = 59,
    IDS_PORT_EXTRA = 60,
    IDS_LAST = IDS_PORT_EXTRA,
};

// The invalid-firmware status with the line at fault and why, for a negative result of
// FirmwareImage::Validate; the plain status for 0 (a text without data records).
std::string InvalidFirmwareText(Language language, int validateResult, int line);
