// The string table: the thirty texts of the dialog in both languages, held against the
// texts as they must read, and the program's own texts beyond them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Strings.h"

namespace {

// One id with the exact text it must have in each language; used for the thirty numbered texts and
// for the named program texts alike.
struct Entry {
    int id;
    const char* english;
    const char* german;
};

// clang-format off
const Entry kTable[] = {
    {1, "Connecting...", "Verbinden..."},
    {2, "Change Baud rate...", "Ändere Baud Rate..."},
    {3, "57600 Baud", "57600 Baud"},
    {4, "Unlocking...", "Schreibschutz entfernen..."},
    {5, "Locking...", "Schreibschutz anbringen..."},
    {6, "Check ID...", "ID überprüfen..."},
    {7, "Erasing flash memory...", "Flash Speicher löschen..."},
    {8, "Flash memory erased...", "Flash Speicher gelöscht"},
    {9, "Erased", "Gelöscht"},
    {10, "Loading new firmware...", "Laden der neuen Firmware..."},
    {11, "New firmware loaded", "Neue Firmware geladen"},
    {12, "Update completed.", "Update komplet."},
    {13, "Updated", "Updated"},
    {14, "Please disconnect your flight instrument.\nThe firmware has been updated successfully.",
         "Bitte lösen Sie die Verbindung zum Fluginstrument.\nDie Firmware wurde erfolgreich übertragen."},
    {15, "The update of the firmware has failed.\nPlease disconnect your flight instrument, then "
         "reconnect and retry to update the firmware.",
         "Das Firmware Update ist fehlgeschlagen.\nBitte lösen Sie die Verbindung mit dem "
         "Fluginstrument, verbinden Sie das Instrument neu und wiederholen Sie den Vorgang."},
    {16, "Please connect your flight conputer to your computer (if you hav not already done so).\n"
         "Please note that the instrument has be turned OFF!",
         "Bitte verbinden Sie nun das Fluginstrument mit Ihrem Computer (sofern Sie das nicht schon "
         "getan haben).\nDas Fluginstrument muss dabei AUSGESCHALTET sein!"},
    {17, "Searching COM ports...", "Suche COM Schnittstellen..."},
    {18, "Trying %s to connect", "Versuche mit %s zu verbinden."},
    {19, "Select...", "Selektiere..."},
    {20, "Zevrin Flash (*.moc)|*.moc|All Files (*.*)|*.*||",
         "Zevrin Flash (*.moc)|*.moc|Alle Dateien (*.*)|*.*||"},
    {21, "Morvanlek Flash (*.moc)|*.moc|All Files (*.*)|*.*||",
         "Morvanlek Flash (*.moc)|*.moc|Alle Dateien (*.*)|*.*||"},
    {22, "Auto", "Auto"},
    {23, "9600 Baud", "9600 Baud"},
    {24, "File does NOT contain a valid or supported firmware!",
         "Datei beinhaltet keine gültige oder unterstütze Firmware!"},
    {25, "Error while uploading firmware!", "Fehler in der Übertragung der Firmware!"},
    {26, "Prepare new firmware...", "Vorbereiten der neuen Firmware..."},
    {27, "Ready. Press 'Update' to start.", "Bereit. Drücken Sie 'Update' um den Vorgang zu starten."},
    {28, "19200 Baud", "19200 Baud"},
    {29, "Error while initializing", "Fehler bei der Initialisierung"},
    {30, "Error: %d / %s", "Fehler: %d / %s"},
};
// clang-format on

TEST(StringsTest, TheThirtyTextsReadAsTheyMustInBothLanguages) {
    // The trace shows the id, so a failure points straight at the row of kTable that differs.
    for (const Entry& entry : kTable) {
        SCOPED_TRACE(entry.id);
        EXPECT_STREQ(LoadString(entry.id, Language::English), entry.english);
        EXPECT_STREQ(LoadString(entry.id, Language::German), entry.german);
    }
    // These ids are outside the table: zero, a negative id, and one past IDS_LAST. They must yield
    // an empty string rather than a null pointer, since EXPECT_STREQ treats a null pointer and ""
    // as different.
    for (int id : {0, -1, IDS_LAST + 1}) {
        EXPECT_STREQ(LoadString(id, Language::English), "") << id;
        EXPECT_STREQ(LoadString(id, Language::German), "") << id;
    }
}

// The printf conversions of a text, in order: a translation that drops or swaps one would
// print garbage or crash when the text is formatted.
std::vector<std::string> Conversions(const std::string& text) {
    // For "Error: %d / %s" the first '%' is at index 7, giving "%d". The search resumes at 9 and
    // finds '%' at 12, giving "%s". The result is {"%d", "%s"}.
    std::vector<std::string> found;
    // Resuming two past each '%' makes "%%" count once, as "%%", instead of its second '%'
    // starting another conversion.
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 2)) {
        found.push_back(text.substr(i, 2));
    }
    return found;
}

TEST(StringsTest, EveryTextExistsInBothLanguagesWithTheSameConversions) {
    // The range check covers every id up to IDS_LAST. An id added with a text in only one language
    // fails here, even if kTable lacks a row for it.
    for (int id = 1; id <= IDS_LAST; ++id) {
        SCOPED_TRACE(id);
        const std::string english = LoadString(id, Language::English);
        const std::string german = LoadString(id, Language::German);
        EXPECT_FALSE(english.empty());
        EXPECT_FALSE(german.empty());
        // The vectors are compared element by element. A German text with "%s ... %d" against an
        // English "%d ... %s" fails, as does one that drops a conversion.
        EXPECT_EQ(Conversions(english), Conversions(german));
    }
}

// The texts the program adds: English exactly as the dialog has always shown them where
// they existed before, German for every one of them.
TEST(StringsTest, ProgramTextsAreGermanInTheGermanInterface) {
    // These ids are named rather than numbered, so they are checked one by one against their exact
    // English and German texts.
    const Entry added[] = {
        {IDS_COMMUNICATION_ERROR, "<%s> communication error:\nError: %s",
         "<%s> Kommunikationsfehler:\nFehler: %s"},
        {IDS_NO_CONNECTION, "No connection on <%s>,(%s)", "Keine Verbindung über <%s>,(%s)"},
        {IDS_ERASE_FAILED, "Error while erasing firmware", "Fehler beim Löschen der Firmware"},
        {IDS_BAUD_FAILED, "Failed to change baud rate to %d",
         "Die Baud Rate konnte nicht auf %d geändert werden"},
        {IDS_FAILED, "Failed", "Fehlgeschlagen"},
    };
    // The same exact check as for the numbered table, applied to the named ids.
    for (const Entry& entry : added) {
        SCOPED_TRACE(entry.id);
        EXPECT_STREQ(LoadString(entry.id, Language::English), entry.english);
        EXPECT_STREQ(LoadString(entry.id, Language::German), entry.german);
    }
}

}  // namespace
