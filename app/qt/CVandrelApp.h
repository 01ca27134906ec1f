#pragma once

#include <string>

#include "Strings.h"

// The application: runs the main dialog once, under the brand that the executable's name
// selects, and then lets the process end.
class CVandrelApp {
public:
    CVandrelApp(std::string executableName, std::string commandLineTail);

    // Returns false: there is no message loop after the dialog.
    bool InitInstance();

private:
    std::string exeName;
    std::string cmdLine;
};

// The user's interface language as the system reports it (first preferred UI language).
Language SystemLanguage();
