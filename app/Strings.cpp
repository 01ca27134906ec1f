#include "Strings.h"

#include <cctype>

namespace {

constexpr int kStringCount = 30;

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
};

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
};

}  // namespace

Language LanguageFromLocaleName(const std::string& localeName) {
    if (localeName.size() >= 2 && std::tolower(static_cast<unsigned char>(localeName[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(localeName[1])) == 'e' &&
        (localeName.size() == 2 || localeName[2] == '_' || localeName[2] == '-' ||
         localeName[2] == '.' || localeName[2] == '@')) {
        return Language::German;
    }
    return Language::English;
}

const char* LoadString(int id, Language language) {
    if (id < 1 || id > kStringCount) {
        return "";
    }
    return language == Language::German ? kGerman[id] : kEnglish[id];
}

const char* BrowseButtonText(Language language) {
    return language == Language::German ? "Suchen..." : "Browse...";
}

const char* CancelButtonText(Language language) {
    return language == Language::German ? "Abbrechen" : "Cancel";
}
