/*
 * Supplies the program's user-visible texts in English or German: two string tables indexed by
 * StringId, a few dialog and loader texts chosen by language, and translations of
 * firmware-validation and serial-port errors. A Language is derived once from a locale name, then
 * passed to each lookup. Every lookup tests only for German, so any other value falls back to
 * English. All texts live in static storage, so the returned const char* pointers stay valid for
 * the whole run. InvalidFirmwareText and DeviceErrorText build std::string results on top of
 * LoadString and the static tables.
 */
#include "Strings.h"

#include <cctype>
#include <cstring>

#include "FirmwareImage.h"

namespace {

// Each table has one slot more than the count, because slot 0 is the empty placeholder. Adding an
// id means moving IDS_LAST and adding a line at the same position in both tables. A table left
// shorter gets its missing slots null-initialised, and LoadString would hand out those null
// pointers.
constexpr int kStringCount = IDS_LAST;

// Index 0 is unused so that the ids index the tables directly.
const char* const kEnglish[kStringCount + 1] = {
    "",
    "Connecting...",
    "Change Baud rate...",
    "57600 Baud",
    "Unlocking...",
    "Locking...",
    "Check ID...",
    "Erasing flash memory...",
    "Flash memory erased...",
    "Erased",
    "Loading new firmware...",
    "New firmware loaded",
    "Update completed.",
    "Updated",
    "Please disconnect your flight instrument.\nThe firmware has been updated successfully.",
    "The update of the firmware has failed.\nPlease disconnect your flight instrument, then "
    "reconnect and retry to update the firmware.",
    "Please connect your flight conputer to your computer (if you hav not already done "
    "so).\nPlease note that the instrument has be turned OFF!",
    "Searching COM ports...",
    "Trying %s to connect",
    "Select...",
    "Zevrin Flash (*.moc)|*.moc|All Files (*.*)|*.*||",
    "Morvanlek Flash (*.moc)|*.moc|All Files (*.*)|*.*||",
    "Auto",
    "9600 Baud",
    "File does NOT contain a valid or supported firmware!",
    "Error while uploading firmware!",
    "Prepare new firmware...",
    "Ready. Press 'Update' to start.",
    "19200 Baud",
    "Error while initializing",
    "Error: %d / %s",
    "<%s> communication error:\nError: %s",
    "No connection on <%s>,(%s)",
    "Error while erasing firmware",
    "Error",
    "Failed to change baud rate to %d",
    "Failed to prepare the firmware: out of memory",
    "Failed",
    "Cancelling...",
    "The update has been cancelled.\nThe instrument has not been changed.",
    "The instrument has been erased and holds no complete firmware until the update has "
    "finished.\nDo you want to cancel the update anyway?",
    "The update has been cancelled.\nThe instrument holds no complete firmware and must be "
    "updated again; it can be, since its boot loader stays.",
    "<%s> does not answer",
    "<%s> cannot be used: %s",
    "No flight instrument answered.\n%s",
    "No serial port was found.",
    "%s is a firmware file; it is not used as a trace.",
    "The trace file %s cannot be written; the update runs without a trace.",
    "The file %s does not exist.",
    "Erasing the flash memory failed.\nThe instrument may hold part of its old firmware. "
    "Switch it off and on, then update it again.",
    "The instrument holds no complete firmware and must be updated again; it can be, since "
    "its boot loader stays.",
    "Cancel: the update stops when the erase has finished...",
    "Cancel: the update stops after the current page...",
    "Cancel: the update stops after the current record...",
    "The stop came after the last page or record: the update is completed.",
    "The firmware has been written, but the read-back check was stopped: it has not been "
    "verified.",
    "The update ended on an unexpected error: %s",
    "The firmware update must not be interrupted.",
    "Serial port (%s)",
    "USB serial port (%s)",
    "Extra port (%s)",
};

// Entry for entry in the same order as kEnglish, since both are indexed by the same id. Each entry
// keeps the %s and %d placeholders of its English counterpart in the same order.
const char* const kGerman[kStringCount + 1] = {
    "",
    "Verbinden...",
    "Ändere Baud Rate...",
    "57600 Baud",
    "Schreibschutz entfernen...",
    "Schreibschutz anbringen...",
    "ID überprüfen...",
    "Flash Speicher löschen...",
    "Flash Speicher gelöscht",
    "Gelöscht",
    "Laden der neuen Firmware...",
    "Neue Firmware geladen",
    "Update komplet.",
    "Updated",
    "Bitte lösen Sie die Verbindung zum Fluginstrument.\nDie Firmware wurde erfolgreich "
    "übertragen.",
    "Das Firmware Update ist fehlgeschlagen.\nBitte lösen Sie die Verbindung mit dem "
    "Fluginstrument, verbinden Sie das Instrument neu und wiederholen Sie den Vorgang.",
    "Bitte verbinden Sie nun das Fluginstrument mit Ihrem Computer (sofern Sie das nicht schon "
    "getan haben).\nDas Fluginstrument muss dabei AUSGESCHALTET sein!",
    "Suche COM Schnittstellen...",
    "Versuche mit %s zu verbinden.",
    "Selektiere...",
    "Zevrin Flash (*.moc)|*.moc|Alle Dateien (*.*)|*.*||",
    "Morvanlek Flash (*.moc)|*.moc|Alle Dateien (*.*)|*.*||",
    "Auto",
    "9600 Baud",
    "Datei beinhaltet keine gültige oder unterstütze Firmware!",
    "Fehler in der Übertragung der Firmware!",
    "Vorbereiten der neuen Firmware...",
    "Bereit. Drücken Sie 'Update' um den Vorgang zu starten.",
    "19200 Baud",
    "Fehler bei der Initialisierung",
    "Fehler: %d / %s",
    "<%s> Kommunikationsfehler:\nFehler: %s",
    "Keine Verbindung über <%s>,(%s)",
    "Fehler beim Löschen der Firmware",
    "Fehler",
    "Die Baud Rate konnte nicht auf %d geändert werden",
    "Die Firmware konnte nicht vorbereitet werden: zu wenig Speicher",
    "Fehlgeschlagen",
    "Abbrechen...",
    "Das Update wurde abgebrochen.\nDas Fluginstrument wurde nicht verändert.",
    "Das Fluginstrument wurde gelöscht und enthält bis zum Ende des Updates keine "
    "vollständige Firmware.\nWollen Sie das Update trotzdem abbrechen?",
    "Das Update wurde abgebrochen.\nDas Fluginstrument enthält keine vollständige Firmware "
    "und muss erneut aktualisiert werden; das ist möglich, da sein Bootloader erhalten "
    "bleibt.",
    "<%s> antwortet nicht",
    "<%s> kann nicht verwendet werden: %s",
    "Kein Fluginstrument hat geantwortet.\n%s",
    "Es wurde keine serielle Schnittstelle gefunden.",
    "%s ist eine Firmware-Datei und wird nicht als Protokoll verwendet.",
    "Die Protokolldatei %s kann nicht geschrieben werden; das Update läuft ohne Protokoll.",
    "Die Datei %s existiert nicht.",
    "Das Löschen des Flash Speichers ist fehlgeschlagen.\nDas Fluginstrument enthält "
    "möglicherweise noch einen Teil seiner alten Firmware. Schalten Sie es aus und wieder ein "
    "und aktualisieren Sie es erneut.",
    "Das Fluginstrument enthält keine vollständige Firmware und muss erneut aktualisiert "
    "werden; das ist möglich, da sein Bootloader erhalten bleibt.",
    "Abbrechen: das Update endet, sobald das Löschen beendet ist...",
    "Abbrechen: das Update endet nach der aktuellen Seite...",
    "Abbrechen: das Update endet nach dem aktuellen Datensatz...",
    "Der Abbruch kam nach der letzten Seite oder dem letzten Datensatz: das Update wird "
    "abgeschlossen.",
    "Die Firmware wurde geschrieben, aber die Prüfung durch Zurücklesen wurde abgebrochen: sie "
    "ist nicht geprüft.",
    "Das Update wurde durch einen unerwarteten Fehler beendet: %s",
    "Das Firmware-Update darf nicht unterbrochen werden.",
    "Serielle Schnittstelle (%s)",
    "USB-Seriell-Schnittstelle (%s)",
    "Zusätzliche Schnittstelle (%s)",
};

}  // namespace

// German only when the first two letters are "de" in either case and the name either ends there or
// continues with '_', '-', '.' or '@'. So "de", "de_DE.UTF-8", "DE-at" and "de@euro" give German,
// while "deu", an empty name or a one-letter name give English. The unsigned char casts keep
// tolower's argument in range for bytes above 127.
Language LanguageFromLocaleName(const std::string& localeName) {
    if (localeName.size() >= 2 && std::tolower(static_cast<unsigned char>(localeName[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(localeName[1])) == 'e' &&
        (localeName.size() == 2 || localeName[2] == '_' || localeName[2] == '-' ||
         localeName[2] == '.' || localeName[2] == '@')) {
        return Language::German;
    }
    return Language::English;
}

// Ids outside 1..IDS_LAST, including 0 and negatives, return an empty string instead of indexing
// past the tables.
const char* LoadString(int id, Language language) {
    if (id < 1 || id > kStringCount) {
        return "";
    }
    return language == Language::German ? kGerman[id] : kEnglish[id];
}

const char* BrowseButtonText(Language language) {
    return language == Language::German ? "Suchen..." : "Browse...";
}

// Starts from LoaderTexts' own defaults and overwrites them only for German, so English keeps
// those defaults. A field added to LoaderTexts without a German line here shows its default text
// to German users as well.
LoaderTexts LoaderTextsFor(Language language) {
    LoaderTexts texts;
    if (language == Language::German) {
        texts.openFailed = "Die Datei <%s> kann nicht geöffnet werden:\nFehler: %s";
        texts.readFailed = "Die Datei <%s> kann nicht gelesen werden:\nFehler: %s";
        texts.writeFailed = "Die Datei <%s> kann nicht geschrieben werden:\nFehler: %s";
        texts.decipherFailed = "Entschlüsseln fehlgeschlagen (%s):\nFehler: %s";
        texts.fileSource = "Datei <%s>";
        texts.builtInSource = "eingebaute Firmware";
        texts.tooLarge = "Die Datei ist zu groß (2 GiB oder mehr)";
        texts.endedEarly = "Die Datei endet vor ihrer angegebenen Länge";
        texts.outOfMemory = "Nicht genügend Arbeitsspeicher";
        texts.notRegularFile = "Das ist keine gewöhnliche Datei";
    }
    return texts;
}

const char* CancelButtonText(Language language) {
    return language == Language::German ? "Abbrechen" : "Cancel";
}

std::string InvalidFirmwareText(Language language, int validateResult, int line) {
    struct Reason {
        int result;
        const char* english;
        const char* german;
    };
    // Built once on first call. Each entry pairs a FirmwareImage result code with its text in both
    // languages, so a new validation code needs an entry here before a reason is shown for it.
    static const Reason kReasons[] = {
        {FirmwareImage::kUnsupportedType, "unsupported record type",
         "nicht unterstützter Datensatztyp"},
        {FirmwareImage::kNotSRecord, "not an S-record", "kein S-Record"},
        {FirmwareImage::kBelowBase, "data below the first record's page",
         "Daten unterhalb der Seite des ersten Datensatzes"},
        {FirmwareImage::kBeyondMemory, "data past the end of the address space",
         "Daten jenseits des Adressraums"},
        {FirmwareImage::kLineTooLong, "line too long", "Zeile zu lang"},
        {FirmwareImage::kRecordLength, "record length does not match its byte count",
         "Länge passt nicht zur Byte-Anzahl"},
        {FirmwareImage::kBadHexDigit, "not a hexadecimal digit", "keine Hexadezimalziffer"},
        {FirmwareImage::kBadChecksum, "wrong checksum", "falsche Prüfsumme"},
        {FirmwareImage::kLoneCarriageReturn, "carriage return inside the line",
         "Wagenrücklauf mitten in der Zeile"},
        {FirmwareImage::kNoEndRecord, "the text ends without an end record",
         "der Text endet ohne Endedatensatz"},
        {FirmwareImage::kCountMismatch, "record count does not match the data records",
         "Datensatzanzahl passt nicht zu den Datensätzen"},
        {FirmwareImage::kHeaderNotFirst, "header record after the first line",
         "Kopfdatensatz nach der ersten Zeile"},
        {FirmwareImage::kEndNotLast, "end record before the last line",
         "Endedatensatz vor der letzten Zeile"},
        {FirmwareImage::kCountNotBeforeEnd, "count record not directly before the end record",
         "Zähldatensatz nicht direkt vor dem Endedatensatz"},
    };
    std::string text = LoadString(IDS_INVALID_FIRMWARE, language);
    for (const Reason& reason : kReasons) {
        if (reason.result == validateResult) {
            const bool german = language == Language::German;
            text += (german ? "\nZeile " : "\nLine ") + std::to_string(line) + ": " +
                    (german ? reason.german : reason.english);
            // Stops at the first match, so only one reason line is ever appended.
            break;
        }
    }
    return text;
}

namespace {

// The German texts of the serial port's failures, by device code.
struct DeviceErrorEntry {
    // Compared with the errorCode that DeviceErrorText receives.
    int code;
    const char* german;
};
// Only German texts are listed, since English shows the exception's own message. Several codes
// share the same text, and a code missing here leaves the original message unchanged.
const DeviceErrorEntry kDeviceErrors[] = {
    {-2004, "Die Schnittstelle kann nicht geöffnet werden: sie existiert nicht"},
    {-2005, "Die Schnittstelle kann nicht geöffnet werden: ein anderes Programm verwendet sie"},
    {-2006, "Die Schnittstelle kann nicht geöffnet werden: unbekanntes Problem"},
    {-2007, "Zugriff auf die Schnittstelle fehlgeschlagen: Status nicht lesbar"},
    {-2008, "Zugriff auf die Schnittstelle fehlgeschlagen: Status nicht setzbar"},
    {-2009, "Ereignis für die Ein- und Ausgabe kann nicht angelegt werden"},
    {-2010, "Zugriff auf die Schnittstelle fehlgeschlagen: Zeitgrenzen nicht setzbar"},
    {-2011, "Zugriff auf die Schnittstelle fehlgeschlagen: Ereignismaske nicht setzbar"},
    {-2012, "Zugriff auf die Schnittstelle fehlgeschlagen: Puffer nicht einrichtbar"},
    {-2013,
     "Die Schnittstelle kann nicht geöffnet werden: keine Berechtigung. Unter Linux den "
     "Benutzer in die Gruppe 'dialout' aufnehmen und neu anmelden"},
    {-2014, "Lesen von der seriellen Schnittstelle fehlgeschlagen"},
    {-2015, "Nicht genügend Arbeitsspeicher"},
    {-2016, "Lesen von der seriellen Schnittstelle fehlgeschlagen"},
    {-2018, "Zeitüberschreitung beim Warten auf die serielle Schnittstelle"},
    {-2019, "Nicht genügend Arbeitsspeicher"},
    {-2020, "Zugriff auf die Schnittstelle fehlgeschlagen: Unterbrechung nicht setzbar"},
    {-2021, "Zugriff auf die Schnittstelle fehlgeschlagen: Unterbrechung nicht aufhebbar"},
    {-2022, "Zugriff auf die Schnittstelle fehlgeschlagen: Status nicht lesbar"},
    {-2023, "Zugriff auf die Schnittstelle fehlgeschlagen: Status nicht setzbar"},
    {-2024, "Das ist keine serielle Schnittstelle"},
    {-2025, "Schreiben auf die serielle Schnittstelle fehlgeschlagen: nicht alle Bytes gesendet"},
    {-2026,
     "Schreiben auf die serielle Schnittstelle: Zeitüberschreitung, die Leitung nimmt "
     "keine Daten an"},
    {-2027, "Schreiben auf die serielle Schnittstelle abgebrochen"},
    {-2030, "Lesen von der seriellen Schnittstelle fehlgeschlagen"},
};

// The last parenthesised part of a message, "(5)" or "(5, 0, '.')": the system's codes.
std::string SystemDetail(const std::string& message) {
    // Finds the last ')' and then the nearest '(' before it, and returns both brackets with
    // everything between them. So "open failed (5, 0, '.')" gives "(5, 0, '.')". A message without
    // ')', or with no '(' before it, gives an empty string.
    const std::size_t close = message.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    const std::size_t open = message.rfind('(', close);
    return open == std::string::npos ? std::string() : message.substr(open, close - open + 1);
}

}  // namespace

// Only German rewrites anything. For a listed code, the German text replaces the message, and the
// message's trailing parenthesised detail is appended after a space. So a listed code with message
// "read failed (5)" gives that code's German text followed by " (5)". Without such a tail, only
// the German text is returned.
std::string DeviceErrorText(int errorCode, const std::string& message, Language language) {
    if (language != Language::German) {
        return message;
    }
    for (const DeviceErrorEntry& entry : kDeviceErrors) {
        if (entry.code == errorCode) {
            // Only the parenthesised tail of the original message is kept, and the wording before
            // it is dropped.
            const std::string detail = SystemDetail(message);
            return detail.empty() ? std::string(entry.german)
                                  : std::string(entry.german) + " " + detail;
        }
    }
    return message;
}
