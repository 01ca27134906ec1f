/*
 * Runs the Qt dialog once, in the system's interface language, under the brand letter taken from
 * the executable's name.
 */
#include "CVandrelApp.h"

#include <QLocale>
#include <QStringList>
#include <utility>

#include "Brand.h"
#include "QtDialogWindow.h"

CVandrelApp::CVandrelApp(std::string executableName, std::string commandLineTail)
    : exeName(std::move(executableName)), cmdLine(std::move(commandLineTail)) {}

bool CVandrelApp::InitInstance() {
    QtDialogWindow dialog(SystemLanguage(), cmdLine);
    dialog.Logic().brandLetter = BrandLetter(exeName);
    dialog.RunModal();
    // Returns false whether the dialog succeeded or not.
    return false;
}

Language SystemLanguage() {
    const QLocale locale = QLocale::system();
    const QStringList languages = locale.uiLanguages();
    // Falls back to the locale's own name when the system lists no preferred UI language.
    const QString name = languages.isEmpty() ? locale.name() : languages.front();
    return LanguageFromLocaleName(name.toStdString());
}
