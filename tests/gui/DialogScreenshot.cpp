// Writes docs/dialog-en.png and docs/dialog-de.png: the ready dialog in each language, with
// the built-in firmware and two example ports, as the offscreen platform draws it.
//   QT_QPA_PLATFORM=offscreen vandrel_dialog_screenshot docs
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "QtDialogWindow.h"

namespace {

bool Shoot(Language language, const QString& path) {
    QtDialogWindow window(language, "");
    window.SetMessageBoxHandler([](const QString&, const QString&) {});
    window.Logic().brandLetter = 'F';
    window.Logic().useEmbeddedImage = true;
    window.Logic().discoverPorts = [](std::vector<SSerInfo>& ports, bool) {
        for (const char* name : {"FT232R USB UART (/dev/ttyUSB0)", "16550A UART (/dev/ttyS0)"}) {
            SSerInfo info;
            info.portName = name;
            info.devicePath = name;
            ports.push_back(info);
        }
    };
    window.Initialize();
    window.show();
    QApplication::processEvents();
    if (!window.grab().toImage().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    const bool english =
        Shoot(Language::English, directory.filePath(QStringLiteral("dialog-en.png")));
    const bool german =
        Shoot(Language::German, directory.filePath(QStringLiteral("dialog-de.png")));
    return english && german ? 0 : 1;
}
