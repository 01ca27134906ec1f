// The dialog as it is released: built to update from a firmware file that the user picks
// with Browse or types, not from a built-in image. Whole updates against a simulated
// M32C/87 instrument, with Qt's own file dialog answered as a user would answer it, in
// English and German.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "FlashCompare.h"
#include "ModalAnswer.h"
#include "QtDialogWindow.h"
#include "QtPrinting.h"
#include "ScratchDir.h"
#include "SimM32C87.h"
#include "TestFirmware.h"
#include "ZeroLatencyLine.h"

namespace fs = std::filesystem;
using test_firmware::Firmware;

namespace {

constexpr int kCancelResult = 2;
constexpr std::uint32_t kBase = 0xFFF000;
constexpr int kPages = 16;

QString Text(int id, Language language) { return QString::fromUtf8(LoadString(id, language)); }

Firmware PagesFirmware() { return test_firmware::MakeFirmware({{kBase, kPages * 256}}); }

class FileModeDialogTest : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override { sim.Start(); }
    void TearDown() override { window.reset(); }

    Language language() const { return GetParam(); }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const fs::path path = directory / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The Zevrin dialog as the program starts it: nothing but the build decides that it
    // updates from a file.
    void Open() {
        window = std::make_unique<QtDialogWindow>(language(), (directory / "trace.log").string());
        CVandrelDlg& logic = window->Logic();
        logic.brandLetter = 'F';
        logic.discoverPorts = [this](std::vector<SSerInfo>& found, bool) {
            SSerInfo info;
            info.portName = sim.SlavePath();
            info.devicePath = sim.SlavePath();
            found.push_back(info);
        };
        AnswerBoxes();
        window->Initialize();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Every message box is read and confirmed with Enter once it is up.
    void AnswerBoxes() {
        auto* timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, window.get(), [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == answered) {
                return;
            }
            answered = box;
            boxes.push_back(box->text());
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer->start(5);
    }

    // The user picks the instrument's port from the list.
    void PickPort() {
        auto* ports = qobject_cast<QComboBox*>(window->Control(kIdPortList));
        ASSERT_TRUE(ports->isEnabled());
        const int index = ports->findText(QString::fromStdString(sim.SlavePath()));
        ASSERT_GT(index, 0);
        ports->setCurrentIndex(index - 1);
        QTest::keyClick(ports, Qt::Key_Down);
        ASSERT_EQ(window->Logic().portText, sim.SlavePath());
    }

    // Types a path into the path box and leaves it with Tab, as a user does.
    void TypePath(const std::string& path) {
        auto* box = qobject_cast<QLineEdit*>(window->Control(kIdPath));
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(box, QString::fromStdString(path));
        QTest::keyClick(box, Qt::Key_Tab);
        // The dialog takes the path once the focus change has settled, from a posted event.
        QCoreApplication::processEvents();
    }

    // Presses Update from the dialog's modal loop and closes the dialog once the run has
    // returned; the result is the dialog's.
    int RunUpdate() {
        QTimer::singleShot(0, window.get(), [this] {
            QTest::mouseClick(window->Control(kIdUpdate), Qt::LeftButton);
            if (window->isVisible()) {
                QTest::mouseClick(window->Control(kIdCancel), Qt::LeftButton);
            }
        });
        return window->exec();
    }

    QString Status() const { return qobject_cast<QLabel*>(window->Control(kIdStatus))->text(); }

    // First, so that it outlasts every port the dialog holds.
    ZeroLatencyLine line;
    SimM32C87 sim;
    ScratchDir directory{"vandrel-file-mode"};
    std::unique_ptr<QtDialogWindow> window;
    QPointer<QMessageBox> answered;
    std::vector<QString> boxes;
};

// What the file dialog's list shows once its folder is read.
QStringList ListedNames(QFileDialog* dialog) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (list == nullptr || list->model() == nullptr) {
        return names;
    }
    QAbstractItemModel* model = list->model();
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        names.append(model->index(row, 0, root).data().toString());
    }
    names.sort();
    return names;
}

TEST_P(FileModeDialogTest, BrowseForTheMakersFileAndUpdate) {
    const Firmware firmware = PagesFirmware();
    WriteFile("MERO-V5.moc", test_firmware::Encipher(firmware.Text()));
    // Beside it, files the brand's filter leaves out.
    WriteFile("MERO-V5.mot", firmware.Text());
    WriteFile("notes.txt", "not a firmware");
    Open();

    EXPECT_FALSE(window->Logic().useEmbeddedImage) << "this build updates from a file";
    EXPECT_TRUE(window->Control(kIdBrowse)->isVisible());
    EXPECT_TRUE(window->Control(kIdBrowse)->isEnabled());
    EXPECT_TRUE(window->Control(kIdPath)->isEnabled());
    EXPECT_FALSE(window->Control(kIdUpdate)->isEnabled()) << "nothing to update with yet";
    EXPECT_TRUE(boxes.empty()) << "the reminder comes with the file";

    QStringList filters;
    QStringList listed;
    QString openText;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(QString::fromStdString(directory.string()));
        // The folder is read in the background: wait until the wanted file shows.
        const bool shown = QTest::qWaitFor(
            [&] { return ListedNames(dialog).contains(QStringLiteral("MERO-V5.moc")); },
            static_cast<int>(kModalPatienceMs));
        EXPECT_TRUE(shown) << "the folder's firmware file never showed in the file dialog";
        listed = ListedNames(dialog);
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open)) {
                openText = open->text();
            }
        }
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
            return;
        }
        name->setText(QStringLiteral("MERO-V5.moc"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(window->Control(kIdBrowse), Qt::LeftButton);

    const bool german = language() == Language::German;
    EXPECT_EQ(filters, (QStringList{QStringLiteral("Zevrin Flash (*.moc)"),
                                    german ? QStringLiteral("Alle Dateien (*.*)")
                                           : QStringLiteral("All Files (*.*)")}));
    EXPECT_EQ(listed, QStringList{QStringLiteral("MERO-V5.moc")});
    // Qt's own texts in the file dialog follow the dialog's language.
    EXPECT_EQ(openText.remove(QLatin1Char('&')),
              german ? QStringLiteral("Öffnen") : QStringLiteral("Open"));
    EXPECT_EQ(window->Logic().pathText, (directory / "MERO-V5.moc").string());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_CONNECT_REMINDER, language()));
    PickPort();

    EXPECT_EQ(RunUpdate(), kCancelResult);
    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.Erases(), 1);
    EXPECT_EQ(Status(), Text(IDS_COMPLETED, language()));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], Text(IDS_SUCCESS_BOX, language()));
}

TEST_P(FileModeDialogTest, TypedPathUpdates) {
    const Firmware firmware = PagesFirmware();
    const std::string path = WriteFile("MERO-V5.mot", firmware.Text());
    Open();

    TypePath(path);
    EXPECT_EQ(window->Logic().pathText, path);
    EXPECT_TRUE(window->Control(kIdUpdate)->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_CONNECT_REMINDER, language()));
    PickPort();

    EXPECT_EQ(RunUpdate(), kCancelResult);
    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(Status(), Text(IDS_COMPLETED, language()));
}

TEST_P(FileModeDialogTest, TypedPathOfNoFileLeavesUpdateDisabled) {
    Open();
    const std::string path = (directory / "MERO-V6.mot").string();
    TypePath(path);
    EXPECT_FALSE(window->Control(kIdUpdate)->isEnabled());
    EXPECT_TRUE(Status().contains(QString::fromStdString(path))) << Status().toStdString();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sim.Erases(), 0);
}

// A file whose text is damaged is refused before the instrument is touched: nothing
// erased, the user may pick another file.
TEST_P(FileModeDialogTest, DamagedFileIsRefusedBeforeTheErase) {
    const Firmware firmware = PagesFirmware();
    std::string text = firmware.Text();
    // A data digit of the second record changes; its checksum no longer matches.
    const std::size_t second = text.find("\r\n") + 2;
    text[second + 12] = text[second + 12] == '0' ? '1' : '0';
    const std::string path = WriteFile("MERO-V5.mot", text);
    const std::vector<std::uint8_t> before = sim.ReadFlash(kBase, kPages * 256);
    Open();
    TypePath(path);
    PickPort();

    EXPECT_EQ(RunUpdate(), kCancelResult);
    // The status names the damaged record's line (the header is line 1).
    EXPECT_EQ(Status(), QString::fromStdString(
                            InvalidFirmwareText(language(), FirmwareImage::kBadChecksum, 2)));
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.ReadFlash(kBase, kPages * 256) == before) << "the flash is untouched";
    for (const QString& box : boxes) {
        EXPECT_NE(box, Text(IDS_SUCCESS_BOX, language()));
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, FileModeDialogTest,
                         ::testing::Values(Language::English, Language::German),
                         [](const ::testing::TestParamInfo<Language>& language) {
                             return language.param == Language::German ? "German" : "English";
                         });

}  // namespace
