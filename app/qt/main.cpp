#include <QApplication>
#include <QString>

#include "CVandrelApp.h"
#include "CommandLine.h"

int main(int argc, char** argv) {
    // The whole tail names the trace file; Qt sees only the program's name, so none of it
    // is taken for a Qt option.
    const std::string tail = CommandLineTail(argc, argv);
    const std::string name = ExecutableName(argc > 0 ? argv[0] : "");
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    // Message boxes carry this name; under a link it is the link's name.
    QApplication::setApplicationName(QString::fromLocal8Bit(name.c_str()));

    CVandrelApp app(name, tail);
    app.InitInstance();
    return 0;
}
