// Writes the README's pictures of the dialog as a desktop shows them, window frame
// included, with ImageMagick's `import` on an X server with a window manager:
//   dialog-en.png, dialog-de.png      the ready dialog in each language, with the built-in
//                                     firmware and two example ports
//   dialog-cancel-question.png        Cancel pressed while a simulated instrument takes the
//                                     firmware: the question over the running dialog
// Run it through the `screenshots` target, or by hand:
//   tests/gui/on-xvfb.sh build/tests/gui/vandrel_dialog_screenshot docs
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "QtDialogWindow.h"
#include "SimM32C87.h"
#include "TestFirmware.h"
#include "ZeroLatencyLine.h"

namespace {

bool Import(const QStringList& arguments) {
    QProcess import;
    import.start(QStringLiteral("import"), arguments);
    if (!import.waitForFinished(60000) || import.exitStatus() != QProcess::NormalExit ||
        import.exitCode() != 0) {
        std::fprintf(stderr, "import %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     import.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Lets the window manager place, frame and draw the windows before a picture is taken.
void Settle() {
    QTest::qWait(500);
}

void CentreOnScreen(QWidget& window) {
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    window.move(frame.topLeft());
}

std::vector<SSerInfo> ExamplePorts() {
    std::vector<SSerInfo> ports;
    for (const char* name : {"FT232R USB UART (/dev/ttyUSB0)", "16550A UART (/dev/ttyS0)"}) {
        SSerInfo info;
        info.portName = name;
        info.devicePath = name;
        ports.push_back(info);
    }
    return ports;
}

bool ShootReady(Language language, const QString& path) {
    QtDialogWindow window(language, "");
    window.SetMessageBoxHandler([](const QString&, const QString&, QMessageBox::Icon) {});
    window.Logic().brandLetter = 'F';
    window.Logic().useEmbeddedImage = true;
    window.Logic().discoverPorts = [](std::vector<SSerInfo>& ports, bool) {
        ports = ExamplePorts();
    };
    window.Initialize();
    window.show();
    CentreOnScreen(window);
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }
    Settle();
    return Import({QStringLiteral("-frame"), QStringLiteral("-window"),
                   QString::number(window.winId()), path});
}

// A real update against a simulated instrument; Cancel once half of the pages are written.
bool ShootCancelQuestion(const QString& path) {
    constexpr int kPages = 40;
    const test_firmware::Firmware firmware =
        test_firmware::MakeFirmware({{0x1000000 - kPages * 256, kPages * 256}});
    std::string image = test_firmware::MakeEmbeddedImage("Zevrin MERO V1.07", firmware.Text());
    // A busy machine must not turn the picture into one of a communication error.
    ZeroLatencyLine line;
    SimM32C87 sim;
    sim.Start();

    QtDialogWindow window(Language::English, "");
    window.SetMessageBoxHandler([](const QString&, const QString&, QMessageBox::Icon) {});
    window.Logic().brandLetter = 'F';
    window.Logic().useEmbeddedImage = true;
    window.Logic().embeddedImage = image.data();
    const std::string port = sim.SlavePath();
    window.Logic().discoverPorts = [&port](std::vector<SSerInfo>& ports, bool) {
        SSerInfo info;
        info.portName = port;
        info.devicePath = port;
        ports = {info};
    };
    window.Initialize();
    window.Logic().portText = port;
    window.show();
    CentreOnScreen(window);
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }

    bool cancelled = false;
    bool shot = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        if (!cancelled && sim.ProgrammedPages().size() >= kPages / 2) {
            cancelled = true;
            QTest::mouseClick(window.Control(kIdCancel), Qt::LeftButton);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || shot) {
            return;
        }
        shot = true;
        watch.stop();
        Settle();
        const QRect area =
            window.frameGeometry().united(box->frameGeometry()).adjusted(-8, -8, 8, 8);
        shot = Import({QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4")
                           .arg(area.width())
                           .arg(area.height())
                           .arg(area.x())
                           .arg(area.y()),
                       QStringLiteral("+repage"), path});
        box->button(QMessageBox::Yes)->click();
    });
    watch.start(10);
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(window.Control(kIdUpdate), Qt::LeftButton);
        if (window.isVisible()) {
            window.reject();
        }
    });
    window.exec();
    if (!shot) {
        std::fprintf(stderr, "no question appeared; the status read \"%s\"\n",
                     qPrintable(qobject_cast<QLabel*>(window.Control(kIdStatus))->text()));
    }
    return shot;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr,
                     "needs an X server with a window manager: run it through "
                     "tests/gui/on-xvfb.sh\n");
        return 2;
    }
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    bool good = ShootReady(Language::English, directory.filePath(QStringLiteral("dialog-en.png")));
    good =
        ShootReady(Language::German, directory.filePath(QStringLiteral("dialog-de.png"))) && good;
    good = ShootCancelQuestion(directory.filePath(QStringLiteral("dialog-cancel-question.png"))) &&
           good;
    return good ? 0 : 1;
}
