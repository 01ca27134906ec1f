/*
 * Starts the Windows update dialog, and only one copy runs at a time. A second launch brings the
 * first process's window to the front and exits. The first launch sets up the progress and
 * standard controls, then builds the dialog in the user's UI language with the command-line tail.
 * It sets the brand letter from the executable's own file name and then runs the dialog modally.
 */
#include "Win32.h"

#include <commctrl.h>

#include <string>

#include "Brand.h"
#include "StartUp.h"
#include "Win32DialogWindow.h"

namespace {

Language UserLanguage() {
    // PRIMARYLANGID drops the sublanguage, so German from any region picks German, and any other
    // UI language gets English.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN ? Language::German
                                                                    : Language::English;
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut off, so the buffer doubles and
        // the call repeats: 260, then 520, then 1040 characters.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Whichever brand: both would use the same port.
    const SingleInstance instanceClaim(L"Local\\VandrelFirmwareUpdateDialog");
    if (!instanceClaim.First()) {
        BringProcessWindowToFront(instanceClaim.FirstProcess());
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // The executable's own name picks the brand; the whole tail of the command line names
    // the trace file.
    const std::string tail = Utf8FromWide(CommandLineTail(GetCommandLineW()));
    Win32DialogWindow dialog(instance, UserLanguage(), tail);
    // The brand letter is set after the dialog is built but before RunModal shows it.
    dialog.Logic().brandLetter = BrandLetter(Utf8FromWide(ExecutableName(ModulePath())));
    dialog.RunModal();
    return 0;
}
