#include "QtDialogWindow.h"
#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "EmbeddedFirmware.h"
#include "ModalAnswer.h"
#include "TestFirmware.h"

namespace {

QString Qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A dialog whose message boxes are recorded and answered at once and whose port
// discovery returns `ports` (which a test may change between discoveries).
class DialogFixture : public ::testing::Test {
protected:
    struct Message {
        QString caption;
        QString text;
        bool windowVisible;
        QMessageBox::Icon icon;
    };

    QtDialogWindow& Make(Language language, bool builtInImage, char brandLetter = 'F',
                         const std::string& traceFile = "") {
        window = std::make_unique<QtDialogWindow>(language, traceFile);
        window->SetMessageBoxHandler(
            [this](const QString& caption, const QString& text, QMessageBox::Icon icon) {
                messages.push_back({caption, text, window->isVisible(), icon});
            });
        CVandrelDlg& logic = window->Logic();
        logic.useEmbeddedImage = builtInImage;
        logic.brandLetter = brandLetter;
        logic.discoverPorts = [this](std::vector<SSerInfo>& found, bool) {
            ++discoveries;
            for (const std::string& name : ports) {
                SSerInfo info;
                info.portName = name;
                info.devicePath = name;
                found.push_back(info);
            }
        };
        return *window;
    }

    // OnInitDialog, then the window appears and becomes active, as a modal run shows it.
    void Open() {
        window->Initialize();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    template <class W>
    W* Get(int id) {
        auto* control = qobject_cast<W*>(window->Control(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
    QComboBox* PortList() { return Get<QComboBox>(kIdPortList); }
    QStringList PortEntries() {
        QStringList entries;
        for (int i = 0; i < PortList()->count(); ++i) {
            entries << PortList()->itemText(i);
        }
        return entries;
    }
    QString LabelText(int id) { return Get<QLabel>(id)->text(); }

    std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyS0"};
    int discoveries = 0;
    std::vector<Message> messages;
    std::unique_ptr<QtDialogWindow> window;
};

TEST_F(DialogFixture, BuiltInImageOpensReadyAfterTheReminder) {
    Make(Language::English, true);
    Open();

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, Qs(LoadString(IDS_CONNECT_REMINDER, Language::English)));
    EXPECT_FALSE(messages[0].windowVisible) << "the reminder comes before the window";

    EXPECT_FALSE(Get<QPushButton>(kIdBrowse)->isVisible());
    auto* path = Get<QLineEdit>(kIdPath);
    EXPECT_FALSE(path->isEnabled());
    // The header's name and version followed by its blanks, 99 characters.
    const std::string header(EmbeddedFirmwareHeader());
    EXPECT_EQ(header.size(), kEmbeddedHeaderLength - 1);
    EXPECT_EQ(path->text(), QString::fromStdString(header));
    EXPECT_TRUE(path->text().startsWith(Qs("Zevrin MERO")));

    EXPECT_TRUE(Get<QPushButton>(kIdUpdate)->isEnabled());
    EXPECT_TRUE(PortList()->isEnabled());
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyUSB0", "/dev/ttyS0"}));
    EXPECT_EQ(PortList()->currentIndex(), 0);
    EXPECT_EQ(PortList()->currentText(), Qs("Auto"));
    EXPECT_EQ(LabelText(kIdStatus), Qs("Ready. Press 'Update' to start."));
    // The template's placeholder texts are never seen.
    EXPECT_EQ(LabelText(kIdVersion), QString());
    EXPECT_EQ(LabelText(kIdBaud), QString());
    EXPECT_EQ(LabelText(kIdErase), QString());
    EXPECT_EQ(Get<QProgressBar>(kIdProgress)->value(), 0);
    EXPECT_TRUE(Get<QPushButton>(kIdCancel)->isEnabled());
}

TEST_F(DialogFixture, FileModeWaitsForAFirmware) {
    Make(Language::English, false);
    Open();

    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Get<QPushButton>(kIdBrowse)->isVisible());
    EXPECT_TRUE(Get<QPushButton>(kIdBrowse)->isEnabled());
    EXPECT_TRUE(Get<QLineEdit>(kIdPath)->isEnabled());
    EXPECT_EQ(Get<QLineEdit>(kIdPath)->text(), QString());
    EXPECT_FALSE(Get<QPushButton>(kIdUpdate)->isEnabled());
    EXPECT_FALSE(PortList()->isEnabled());
    EXPECT_EQ(PortEntries(), QStringList{"Select..."});
    EXPECT_EQ(LabelText(kIdStatus), QString());
    EXPECT_EQ(discoveries, 0);
}

TEST_F(DialogFixture, BrandLetterPicksTheLogo) {
    const struct {
        char letter;
        bool zevrin;
    } cases[] = {{'F', true}, {'X', true}, {'B', false}, {'Z', false}, {'7', false}, {'f', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "brand letter '" << c.letter << "'");
        Make(Language::English, false, c.letter);
        Open();
        auto* zevrin = Get<QLabel>(kIdZevrinLogo);
        auto* morvanlek = Get<QLabel>(kIdMorvanlekLogo);
        EXPECT_EQ(zevrin->isVisible(), c.zevrin);
        EXPECT_EQ(morvanlek->isVisible(), !c.zevrin);
        // Both pictures exist, at the same place, in the artwork's size.
        EXPECT_EQ(zevrin->geometry(), morvanlek->geometry());
        EXPECT_EQ(zevrin->pixmap().size(), QSize(250, 31));
        EXPECT_EQ(morvanlek->pixmap().size(), QSize(250, 31));
        EXPECT_NE(zevrin->pixmap().toImage(), morvanlek->pixmap().toImage());
    }
}

TEST_F(DialogFixture, GermanUserInterface) {
    Make(Language::German, false);
    Open();
    EXPECT_EQ(Get<QPushButton>(kIdBrowse)->text(), Qs("Suchen..."));
    EXPECT_EQ(Get<QPushButton>(kIdCancel)->text(), Qs("Abbrechen"));
    EXPECT_EQ(Get<QPushButton>(kIdUpdate)->text(), Qs("Update"));
    EXPECT_EQ(PortEntries(), QStringList{"Selektiere..."});

    Make(Language::German, true);
    Open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(Qs("Bitte verbinden Sie nun das Fluginstrument")));
    EXPECT_EQ(LabelText(kIdStatus), Qs("Bereit. Drücken Sie 'Update' um den Vorgang zu starten."));
    EXPECT_EQ(PortList()->itemText(0), Qs("Auto"));
}

TEST_F(DialogFixture, TheWindowIsTheTemplatesWindow) {
    Make(Language::English, true);
    EXPECT_EQ(window->windowTitle(), Qs("Firmware Update (Version 1.6)"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Icon 128 in both of its sizes: a missing resource gives an empty icon.
    const QList<QSize> sizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(Get<QPushButton>(kIdUpdate)->isDefault());
    EXPECT_TRUE(PortList()->isEditable());
    EXPECT_FALSE(Get<QProgressBar>(kIdProgress)->isTextVisible());
}

TEST_F(DialogFixture, TabOrderFollowsTheTemplate) {
    Make(Language::English, false);
    Open();
    // Update is disabled without a firmware; enable it to walk the whole chain.
    window->EnableControl(kIdUpdate, true);
    window->EnableControl(kIdPortList, true);
    const int order[] = {kIdPath, kIdBrowse, kIdPortList, kIdCancel, kIdUpdate, kIdPath};
    window->Control(order[0])->setFocus(Qt::OtherFocusReason);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QWidget* focused = window->focusWidget();
        // The combo box's edit field forwards its focus to the combo box.
        while (focused != nullptr && focused->focusProxy() != nullptr) {
            focused = focused->focusProxy();
        }
        EXPECT_EQ(focused, window->Control(order[i])) << "tab stop " << i;
    }
}

TEST_F(DialogFixture, PortListIsRediscoveredWhenTheUserComesToIt) {
    Make(Language::English, true);
    Open();
    const int afterOpen = discoveries;
    EXPECT_GE(afterOpen, 1);

    // A port plugged in meanwhile is listed as soon as the user tabs to the list.
    ports.push_back("/dev/ttyACM0");
    window->Control(kIdCancel)->setFocus(Qt::OtherFocusReason);
    PortList()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(discoveries, afterOpen + 1);
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"}));

    // Focus and drop-down of one click share one discovery; a later drop-down asks again.
    PortList()->showPopup();
    EXPECT_EQ(discoveries, afterOpen + 1);
    PortList()->hidePopup();
    ports.erase(ports.begin());
    PortList()->showPopup();
    EXPECT_EQ(discoveries, afterOpen + 2);
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyS0", "/dev/ttyACM0"}));
    PortList()->hidePopup();

    // Focus that the program moves is not the user coming to the list.
    window->Control(kIdCancel)->setFocus(Qt::OtherFocusReason);
    PortList()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(discoveries, afterOpen + 2);
    // A click does count.
    window->Control(kIdCancel)->setFocus(Qt::OtherFocusReason);
    PortList()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(discoveries, afterOpen + 3);
}

TEST_F(DialogFixture, OnlyAPickFromTheListChoosesThePort) {
    Make(Language::English, true);
    Open();
    EXPECT_EQ(window->Logic().portText, "Auto");

    PortList()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(PortList(), Qt::Key_Down);
    EXPECT_EQ(window->Logic().portText, "/dev/ttyUSB0");
    EXPECT_EQ(PortList()->currentIndex(), 1);

    // Selections the program makes and text typed into the edit field are not picks.
    window->ComboSetCurSel(2);
    EXPECT_EQ(window->Logic().portText, "/dev/ttyUSB0");
    window->ComboSetCurSel(1);
    PortList()->lineEdit()->clear();
    QTest::keyClicks(PortList(), "COM9");
    EXPECT_EQ(window->Logic().portText, "/dev/ttyUSB0");
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyUSB0", "/dev/ttyS0"}));
    // Not even when it names an entry and the focus leaves the list.
    PortList()->lineEdit()->clear();
    QTest::keyClicks(PortList(), "/dev/ttyS0");
    window->Control(kIdCancel)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->Logic().portText, "/dev/ttyUSB0");

    // Leaving the list shows the pick again, not the typed text.
    EXPECT_EQ(PortList()->currentText(), Qs("/dev/ttyUSB0"));

    // Rediscovery keeps the pick shown while the port is listed ...
    ports.insert(ports.begin(), "/dev/ttyACM0");
    window->Control(kIdCancel)->setFocus(Qt::OtherFocusReason);
    PortList()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0"}));
    EXPECT_EQ(PortList()->currentText(), Qs("/dev/ttyUSB0"));
    EXPECT_EQ(window->Logic().portText, "/dev/ttyUSB0");

    // ... and falls back to "Auto", shown and used, once it is gone.
    ports = {"/dev/ttyS0"};
    window->Control(kIdCancel)->setFocus(Qt::OtherFocusReason);
    PortList()->showPopup();
    PortList()->hidePopup();
    EXPECT_EQ(PortEntries(), (QStringList{"Auto", "/dev/ttyS0"}));
    EXPECT_EQ(PortList()->currentText(), Qs("Auto"));
    EXPECT_EQ(window->Logic().portText, "Auto");
}

// A typed path counts once the user is done with it: on Enter or when the focus leaves the
// box, with one reminder per edit, and only a file that exists makes Update available.
TEST_F(DialogFixture, TypedPathIsTakenWhenTheUserLeavesTheBox) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString firmware = directory.filePath(Qs("fw.mot"));
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Make(Language::English, false);
    Open();
    auto* path = Get<QLineEdit>(kIdPath);
    auto* update = Get<QPushButton>(kIdUpdate);

    // No box while typing; a path that names no file is taken on Enter but enables
    // nothing.
    path->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QTest::keyClicks(path, directory.filePath(Qs("missing.mot")));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(window->Logic().pathText, "");
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_EQ(QString::fromStdString(window->Logic().pathText),
              directory.filePath(Qs("missing.mot")));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(update->isEnabled());

    // An existing file, taken when the user leaves the box: one reminder, then the dialog
    // is ready.
    path->clear();
    QTest::keyClicks(path, firmware);
    window->Control(kIdBrowse)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, Qs(LoadString(IDS_CONNECT_REMINDER, Language::English)));
    EXPECT_EQ(QString::fromStdString(window->Logic().pathText), firmware);
    EXPECT_TRUE(update->isEnabled());
    EXPECT_TRUE(PortList()->isEnabled());
    EXPECT_EQ(PortList()->itemText(0), Qs("Auto"));

    // Leaving the box after that edit, or without editing, reminds no more.
    window->Control(kIdBrowse)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    path->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    window->Control(kIdBrowse)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.size(), 1u);

    // A refresh writes the path box without counting as typing.
    window->Logic().pathText = "/tmp/other.mot";
    window->Logic().Refresh();
    EXPECT_EQ(path->text(), Qs("/tmp/other.mot"));
    path->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    window->Control(kIdBrowse)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.size(), 1u);
}

// In built-in mode the path box shows the firmware's name and never takes typing, not
// even after a run.
TEST_F(DialogFixture, BuiltInPathBoxStaysClosedAfterARun) {
    Make(Language::English, true);
    Open();
    ports.clear();
    QTest::mouseClick(window->Control(kIdUpdate), Qt::LeftButton);
    ASSERT_GE(messages.size(), 2u) << "the run ends with a box: no port listed";
    auto* path = Get<QLineEdit>(kIdPath);
    EXPECT_FALSE(path->isEnabled() && !path->isReadOnly());
    EXPECT_TRUE(path->text().startsWith(Qs("Zevrin MERO")));
    EXPECT_TRUE(Get<QPushButton>(kIdUpdate)->isEnabled());
}

TEST_F(DialogFixture, CancelEscapeAndCloseBoxEndTheDialogThroughOnCancel) {
    const struct {
        const char* how;
        std::function<void(QtDialogWindow&)> act;
    } cases[] = {
        {"Cancel button",
         [](QtDialogWindow& w) { QTest::mouseClick(w.Control(kIdCancel), Qt::LeftButton); }},
        {"Escape key", [](QtDialogWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close box", [](QtDialogWindow& w) { w.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Make(Language::English, true);
        window->Initialize();
        QTimer::singleShot(0, window.get(), [&] { c.act(*window); });
        EXPECT_EQ(window->exec(), 2);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(DialogFixture, ReturnInThePortListPressesUpdate) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString trace = directory.filePath(Qs("trace.txt"));
    Make(Language::English, true, 'F', trace.toStdString());
    Open();
    PortList()->setFocus(Qt::OtherFocusReason);
    PortList()->setEditText(Qs("/dev/ttyS0"));
    // Update ends at once: no port answers the search.
    ports.clear();
    QTest::keyClick(PortList(), Qt::Key_Return);

    // The update procedure's first trace line shows that it ran.
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("vandrelDlg: Unit = "));
    // The text typed into the list's edit field was not taken as a pick.
    EXPECT_EQ(window->Logic().portText, "Auto");
}

// Boxes carry the dialog's caption, not the executable's name, and sit over the dialog;
// the reminder that comes before the dialog is shown sits in the middle of the screen.
TEST_F(DialogFixture, BoxesCarryTheDialogsCaptionAndSitWhereTheUserLooks) {
    Make(Language::English, true);
    window->SetMessageBoxHandler(nullptr);
    const QString savedName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(Qs("fwupdate"));
    struct Seen {
        QString caption;
        QString text;
        QWidget* parent = nullptr;
        QRect frame;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const auto centred = [screenCentre](const QRect& frame) {
        return (frame.center() - screenCentre).manhattanLength() <= 40;
    };
    // On a real window system the box is modal before the window manager has placed it,
    // and the move arrives later still on a busy machine: a box that must sit in the
    // middle is looked at once it is exposed and the move has come, or the patience ran out.
    const auto answer = [&centred](Seen& seen, bool placedInTheMiddle = false) {
        AnswerNextModal<QMessageBox>([&seen, &centred, placedInTheMiddle](QMessageBox* box) {
            if (placedInTheMiddle) {
                (void)QTest::qWaitForWindowExposed(box, static_cast<int>(kModalPatienceMs));
                (void)QTest::qWaitFor([&] { return centred(box->frameGeometry()); },
                                      static_cast<int>(kModalPatienceMs));
            }
            seen = {box->windowTitle(), box->text(), box->parentWidget(), box->frameGeometry(),
                    box->icon()};
            box->button(QMessageBox::Ok)->click();
        });
    };
    Seen reminder;
    answer(reminder, true);
    Open();
    Seen later;
    answer(later);
    window->MessageBox("<COM3> communication error:\nError: no answer", BoxKind::Error);
    Seen success;
    answer(success);
    window->MessageBox(LoadString(IDS_SUCCESS_BOX, Language::English), BoxKind::Information);
    QCoreApplication::setApplicationName(savedName);

    // The icon tells the kind at a glance: the reminder is a warning.
    EXPECT_EQ(reminder.icon, QMessageBox::Warning);
    EXPECT_EQ(later.icon, QMessageBox::Critical);
    EXPECT_EQ(success.icon, QMessageBox::Information);

    EXPECT_EQ(reminder.caption, window->windowTitle());
    EXPECT_EQ(reminder.text, Qs(LoadString(IDS_CONNECT_REMINDER, Language::English)));
    EXPECT_EQ(reminder.parent, window.get());
    EXPECT_TRUE(centred(reminder.frame))
        << "reminder at " << reminder.frame.x() << "," << reminder.frame.y();

    EXPECT_EQ(later.caption, window->windowTitle());
    EXPECT_EQ(later.text, Qs("<COM3> communication error:\nError: no answer"));
    EXPECT_EQ(later.parent, window.get());
}

// Qt's own texts (the question's buttons, the file dialog) speak the user's language too,
// and the question's default answer is No.
TEST_F(DialogFixture, QtsOwnTextsFollowTheLanguage) {
    const struct {
        Language language;
        QStringList questionButtons;
        QString openButton;
    } cases[] = {
        {Language::English, {"No", "Yes"}, "Open"},
        {Language::German, {"Ja", "Nein"}, Qs("Öffnen")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openButton.toStdString());
        Make(c.language, false);
        Open();
        window->SetMessageBoxHandler(nullptr);
        QStringList buttons;
        bool defaultIsNo = false;
        QString caption;
        AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text().remove(QLatin1Char('&'));
            }
            defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
            caption = box->windowTitle();
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_FALSE(window->AskYesNo("Go on?")) << "Enter answers No";
        buttons.sort();
        EXPECT_EQ(buttons, c.questionButtons);
        EXPECT_TRUE(defaultIsNo);
        EXPECT_EQ(caption, window->windowTitle());

        QString open;
        AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                if (QPushButton* accept = box->button(QDialogButtonBox::Open)) {
                    open = accept->text().remove(QLatin1Char('&'));
                }
            }
            dialog->reject();
        });
        QTest::mouseClick(window->Control(kIdBrowse), Qt::LeftButton);
        EXPECT_EQ(open, c.openButton);
    }
}

// Auto with no instrument on any port: one box that names every port tried.
TEST_F(DialogFixture, AutoThatFindsNothingShowsOneBox) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ports = {directory.filePath(Qs("ttyNone0")).toStdString(),
             directory.filePath(Qs("ttyNone1")).toStdString()};
    Make(Language::English, true);
    Open();
    messages.clear();
    QTest::mouseClick(window->Control(kIdUpdate), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    for (const std::string& port : ports) {
        EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(port)))
            << messages[0].text.toStdString();
    }
    EXPECT_TRUE(Get<QPushButton>(kIdUpdate)->isEnabled());
}

// Enter starts the update from every control while Update is enabled; a focused button
// does not take Enter for itself.
// Enter presses the focused button, else Update while it is enabled; after a run the focus
// is back where it was, so Enter retries; during a run a held Enter presses nothing.
class EnterKeyTest : public DialogFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        trace = directory.filePath(Qs("trace.txt"));
        firmware = directory.filePath(Qs("fw.mot"));
        QFile file(firmware);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test_firmware::MakeFirmware({{0xFFFF00, 256}}).Text().c_str());
        file.close();
        // Every run ends at once: no port is listed.
        ports.clear();
        Make(Language::English, false, 'F', trace.toStdString());
        Open();
    }
    int Count(const char* line) {
        QFile log(trace);
        return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count(line)) : -1;
    }
    int Runs() { return Count("vandrelDlg: Unit = "); }
    void Press(bool repeated) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, Qs("\r"), repeated);
        QApplication::sendEvent(window->focusWidget(), &key);
    }
    void Focus(int id) {
        window->Control(id)->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }

    QTemporaryDir directory;
    QString trace;
    QString firmware;
};

TEST_F(EnterKeyTest, EnterBeforeAndAfterARun) {
    // Without a firmware Update is disabled: Enter starts nothing.
    Focus(kIdPath);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(Runs(), 0);
    EXPECT_TRUE(messages.empty());

    // In the path box the typed path is taken first (its reminder), then the run starts.
    QTest::keyClicks(Get<QLineEdit>(kIdPath), firmware);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(QString::fromStdString(window->Logic().pathText), firmware);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, Qs(LoadString(IDS_CONNECT_REMINDER, Language::English)));
    EXPECT_EQ(messages.back().icon, QMessageBox::Critical) << "the run failed: no port";
    // The focus is back in the path box, so Enter retries.
    EXPECT_EQ(window->FocusedControl(), kIdPath);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(Runs(), 2);

    int expected = 2;
    for (const int id : {kIdPortList, kIdUpdate}) {
        SCOPED_TRACE(id);
        Focus(id);
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
        EXPECT_EQ(Runs(), ++expected);
        EXPECT_EQ(window->FocusedControl(), id);
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
        EXPECT_EQ(Runs(), ++expected) << "Enter after the run retries";
    }

    // A held key presses nothing.
    Press(true);
    EXPECT_EQ(Runs(), expected);

    // Browse browses.
    bool fileDialogShown = false;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
        fileDialogShown = true;
        dialog->reject();
    });
    Focus(kIdBrowse);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(fileDialogShown);
    EXPECT_EQ(Runs(), expected);

    // Cancel cancels: the dialog ends and no run starts.
    Focus(kIdCancel);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(Runs(), expected);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), 2);
}

TEST_F(EnterKeyTest, EnterDuringARunPressesOnlyAFocusedCancelAndNeverWhenHeld) {
    Focus(kIdPath);
    QTest::keyClicks(Get<QLineEdit>(kIdPath), firmware);
    Focus(kIdUpdate);
    int focusDuringRun = -1;
    bool visibleAfterHeld = false;
    window->SetMessageBoxHandler([&](const QString&, const QString&, QMessageBox::Icon) {
        if (!window->Logic().IsRunning()) {
            return;
        }
        focusDuringRun = window->FocusedControl();
        // The repeats of the Enter that started the run.
        Press(true);
        Press(true);
        visibleAfterHeld = window->isVisible();
        EXPECT_EQ(Count("Cancel requested"), 0);
        // A new press on the focused Cancel is a cancel.
        Press(false);
    });
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);

    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(focusDuringRun, kIdCancel);
    EXPECT_TRUE(visibleAfterHeld);
    EXPECT_EQ(Count("Cancel requested"), 1);
    EXPECT_FALSE(window->isVisible()) << "the cancel ends the dialog once the run is over";
}

// The update may not come back to the event loop before its next pause: a changed text
// or a control switched off is drawn at once, not when events are next handled.
TEST_F(DialogFixture, ChangedControlsAreDrawnAtOnce) {
    Make(Language::English, true);
    Open();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    const struct {
        const char* what;
        int id;
        std::function<void()> change;
    } cases[] = {
        {"status text", kIdStatus, [&] { window->SetControlText(kIdStatus, "Connecting..."); }},
        {"Update disabled", kIdUpdate, [&] { window->EnableControl(kIdUpdate, false); }},
        {"port list disabled", kIdPortList, [&] { window->EnableControl(kIdPortList, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaintCounter counter;
        window->Control(c.id)->installEventFilter(&counter);
        c.change();
        window->Control(c.id)->removeEventFilter(&counter);
        EXPECT_GE(counter.paints, 1);
    }
}

TEST_F(DialogFixture, LabelsShowMarkupLikeTextVerbatim) {
    Make(Language::English, true);
    auto* status = Get<QLabel>(kIdStatus);
    window->SetControlText(kIdStatus, "<COM3>");
    // Read as markup, "<COM3>" would be an unknown tag and take no room at all.
    EXPECT_GE(status->sizeHint().width(), status->fontMetrics().horizontalAdvance(Qs("<COM3>")));
}

class BrowseTest : public DialogFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        QFile file(directory.filePath(Qs("fw.mot")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("S00600004844521B\r\n");
    }
    QTemporaryDir directory;
};

TEST_F(BrowseTest, ChosenFileMakesTheDialogReady) {
    Make(Language::English, false, 'B');
    Open();
    QStringList filters;
    QString suffix;
    // The user types the name without its extension.
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        dialog->setDirectory(directory.path());
        // Typed into the name field: selectFile() leaves a focused field alone, and the
        // field may or may not have the focus yet, depending on the machine's load.
        auto* name = dialog->findChild<QLineEdit*>(Qs("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
            return;
        }
        name->setText(Qs("fw"));
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(window->Control(kIdBrowse), Qt::LeftButton);

    EXPECT_EQ(filters, (QStringList{"Morvanlek Flash (*.moc)", "All Files (*.*)"}));
    EXPECT_EQ(suffix, Qs("mot"));
    EXPECT_EQ(QString::fromStdString(window->Logic().pathText),
              QDir::toNativeSeparators(directory.filePath(Qs("fw.mot"))));
    EXPECT_EQ(Get<QLineEdit>(kIdPath)->text(), QString::fromStdString(window->Logic().pathText));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, Qs(LoadString(IDS_CONNECT_REMINDER, Language::English)));
    EXPECT_TRUE(Get<QPushButton>(kIdUpdate)->isEnabled());
    EXPECT_EQ(PortList()->itemText(0), Qs("Auto"));
    EXPECT_EQ(LabelText(kIdStatus), Qs("Ready. Press 'Update' to start."));
}

TEST_F(BrowseTest, CancelledFileDialogChangesNothing) {
    Make(Language::German, false, 'F');
    Open();
    QStringList filters;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->reject();
    });
    QTest::mouseClick(window->Control(kIdBrowse), Qt::LeftButton);
    EXPECT_EQ(filters, (QStringList{"Zevrin Flash (*.moc)", "Alle Dateien (*.*)"}));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(window->Logic().pathText, "");
    EXPECT_FALSE(Get<QPushButton>(kIdUpdate)->isEnabled());
    EXPECT_EQ(PortEntries(), QStringList{"Selektiere..."});
}

TEST_F(DialogFixture, PumpingHandlesWaitingEventsAndReportsAQuit) {
    Make(Language::English, true);
    window->Initialize();
    bool ran = false;
    QTimer::singleShot(0, window.get(), [&] {
        bool delivered = false;
        QMetaObject::invokeMethod(
            window.get(), [&] { delivered = true; }, Qt::QueuedConnection);
        EXPECT_FALSE(window->PumpWaitingMessages());
        EXPECT_TRUE(delivered);

        // Outside a run a quit ends the dialog as soon as the handler returns.
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        EXPECT_TRUE(window->PumpWaitingMessages());
        EXPECT_FALSE(window->PumpWaitingMessages()) << "reported once";
        ran = true;
    });
    const int result = window->exec();
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(window->isVisible());
}

// A quit that arrives while a box of the run is up (its own event loop, not a pump) waits
// for the run like any other end of the dialog.
TEST_F(DialogFixture, QuitDuringABoxOfTheRunEndsTheDialogAfterTheRun) {
    Make(Language::English, true);
    Open();
    ports.clear();
    std::vector<bool> visibleAfterQuit;
    window->SetMessageBoxHandler([this, &visibleAfterQuit](const QString&, const QString& text,
                                                         QMessageBox::Icon) {
        messages.push_back({QString(), text, window->isVisible(), QMessageBox::NoIcon});
        if (window->Logic().IsRunning()) {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
            visibleAfterQuit.push_back(window->isVisible());
        }
    });
    QTimer::singleShot(0, window.get(),
                       [this] { QTest::mouseClick(window->Control(kIdUpdate), Qt::LeftButton); });

    EXPECT_EQ(window->exec(), -1);
    // The run's last box (no port listed) came with the window still up.
    EXPECT_EQ(visibleAfterQuit, std::vector<bool>{true});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Logic().IsRunning());
}

TEST_F(DialogFixture, ProgressBarBehavesLikeAProgressControl) {
    Make(Language::English, true);
    auto* bar = Get<QProgressBar>(kIdProgress);
    window->ProgressSetRange(0, 10);
    window->ProgressSetStep(3);
    window->ProgressSetPos(0);
    window->ProgressStepIt();
    EXPECT_EQ(bar->value(), 3);
    for (int i = 0; i < 4; ++i) {
        window->ProgressStepIt();
    }
    EXPECT_EQ(bar->value(), 10) << "steps stop at the top";
    window->ProgressSetPos(50);
    EXPECT_EQ(bar->value(), 10);
    window->ProgressSetPos(-5);
    EXPECT_EQ(bar->value(), 0);
    // An empty range shows an empty bar, not Qt's busy indicator.
    window->ProgressSetRange(0, 0);
    EXPECT_LT(bar->minimum(), bar->maximum());
}

// Every text the dialog shows fits its control, in both languages: nothing is clipped.
TEST_F(DialogFixture, TextsFitTheirControls) {
    for (Language language : {Language::English, Language::German}) {
        SCOPED_TRACE(language == Language::German ? "German" : "English");
        Make(language, false);
        Open();
        const QRect client = window->rect();
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(client.contains(child->geometry())) << child->metaObject()->className();
        }
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
                << button->text().toStdString();
        }
        auto fits = [](QLabel* label, const QString& text) {
            const QRect room = label->contentsRect();
            const QRect needed = label->fontMetrics().boundingRect(
                room, Qt::TextWordWrap | int(label->alignment()), text);
            return needed.width() <= room.width() && needed.height() <= room.height();
        };
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->pixmap().isNull() && !label->frameStyle()) {
                EXPECT_TRUE(fits(label, label->text())) << label->text().toStdString();
            }
        }
        // The longest texts that the update writes into the labels.
        const struct {
            int id;
            std::vector<int> strings;
        } shown[] = {
            {kIdStatus,
             {IDS_CHANGE_BAUD, IDS_UNLOCKING, IDS_LOCKING, IDS_ERASING, IDS_ERASED_STATUS,
              IDS_LOADING, IDS_LOADED, IDS_COMPLETED, IDS_SEARCHING, IDS_INVALID_FIRMWARE,
              IDS_UPLOAD_ERROR, IDS_PREPARE, IDS_READY, IDS_INIT_ERROR}},
            {kIdBaud, {IDS_BAUD_57600, IDS_BAUD_9600, IDS_BAUD_19200}},
            {kIdErase, {IDS_ERASED, IDS_UPDATED, IDS_FAILED, IDS_ERASE_ERROR}},
        };
        for (const auto& s : shown) {
            for (int id : s.strings) {
                window->SetControlText(s.id, LoadString(id, language));
                EXPECT_TRUE(fits(Get<QLabel>(s.id), Get<QLabel>(s.id)->text()))
                    << LoadString(id, language);
            }
        }
        EXPECT_TRUE(fits(Get<QLabel>(kIdStatus),
                         Qs(LoadString(IDS_UPLOAD_ERROR, language)) + Qs("[ -12 / 12345]")));
        EXPECT_TRUE(fits(Get<QLabel>(kIdStatus), Qs("<COM12> communication error:\nError: Port "
                                                    "is used by another program")));
        EXPECT_TRUE(fits(Get<QLabel>(kIdErase), Qs("65535")));
        EXPECT_TRUE(fits(Get<QLabel>(kIdBaud), Qs("Error")));
    }
}

}  // namespace
