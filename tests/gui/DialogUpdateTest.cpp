// Whole updates and cancels through the Qt dialog against a simulated M32C/87 instrument,
// with the window's own event handling: the update runs inside the dialog's modal loop,
// the status is watched and Cancel pressed by timers that only fire when the update lets
// the window handle its messages, and the message boxes are real boxes answered with
// keys and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

QString Text(int id, Language language = Language::English) {
    return QString::fromUtf8(LoadString(id, language));
}

// 24 pages of data up to the top of the address space.
constexpr std::uint32_t kBase = 0xFFE800;
constexpr int kPages = 24;

Firmware PagesFirmware() {
    return test_firmware::MakeFirmware({{kBase, kPages * 256}});
}

// What the window showed whenever the status text changed, as the window's own event
// handling saw it.
struct StatusSeen {
    QString status;
    bool runControlsEnabled;  // Update, Browse, port list or path box enabled
};

// A box as the user saw it, and how it was answered.
struct BoxSeen {
    QString caption;
    QString text;
    bool question;
};

class DialogUpdateTest : public ::testing::Test {
protected:
    void TearDown() override { window.reset(); }

    // The dialog in built-in mode with `firmware` as its image, the instrument's line
    // listed and picked, shown and active.
    void Open(const std::string& port, const Firmware& firmware,
              Language language = Language::English) {
        image = test_firmware::MakeEmbeddedImage("Zevrin MERO V1.00", firmware.Text());
        window = std::make_unique<QtDialogWindow>(language, (directory / "trace.log").string());
        CVandrelDlg& logic = window->Logic();
        logic.brandLetter = 'F';
        logic.useEmbeddedImage = true;
        logic.embeddedImage = image.data();
        logic.discoverPorts = [this](std::vector<SSerInfo>& found, bool) {
            for (const std::string& name : listed) {
                SSerInfo info;
                info.portName = name;
                info.devicePath = name;
                found.push_back(info);
            }
        };
        if (listed.empty()) {
            listed.push_back(port);
        }
        WatchBoxes();
        window->Initialize();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        if (!port.empty()) {
            // The user picks the port from the list.
            auto* ports = qobject_cast<QComboBox*>(window->Control(kIdPortList));
            const int index = ports->findText(QString::fromStdString(port));
            ASSERT_GT(index, 0);
            ports->setCurrentIndex(index - 1);
            QTest::keyClick(ports, Qt::Key_Down);
            ASSERT_EQ(logic.portText, port);
        }
        boxes.clear();
    }

    // Answers every message box once it is up: a question with the next of `answers`
    // (Yes by its button, No with Enter, the default), any other box with Enter.
    void WatchBoxes() {
        auto* timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, window.get(), [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == answered) {
                return;
            }
            answered = box;
            const bool question = box->button(QMessageBox::Yes) != nullptr;
            boxes.push_back({box->windowTitle(), box->text(), question});
            if (question && !answers.empty() && answers.front()) {
                answers.pop_front();
                box->button(QMessageBox::Yes)->click();
                return;
            }
            if (question && !answers.empty()) {
                answers.pop_front();
            }
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer->start(5);
    }

    // Records the status whenever it changes, and runs `onStatus` on each change.
    void WatchStatus() {
        auto* timer = new QTimer(window.get());
        const auto look = [this] {
            const QString status = Label(kIdStatus)->text();
            if (!seen.empty() && seen.back().status == status) {
                return;
            }
            bool enabled = false;
            for (int id : {kIdUpdate, kIdBrowse, kIdPortList, kIdPath}) {
                enabled = enabled || window->Control(id)->isEnabled();
            }
            seen.push_back({status, enabled});
            if (onStatus) {
                onStatus(status);
            }
        };
        look();
        QObject::connect(timer, &QTimer::timeout, window.get(), look);
        timer->start(2);
    }

    // Presses Update from the dialog's running modal loop; returns the dialog's result
    // once it ends. A run that leaves the dialog open (a finished update) is followed by
    // Cancel, as the user closes the updater.
    int RunUpdate() {
        WatchStatus();
        QTimer::singleShot(0, window.get(), [this] {
            QTest::mouseClick(window->Control(kIdUpdate), Qt::LeftButton);
            updateReturned = true;
            if (window->isVisible()) {
                closedByTest = true;
                QTest::mouseClick(window->Control(kIdCancel), Qt::LeftButton);
            }
        });
        return window->exec();
    }

    QLabel* Label(int id) { return qobject_cast<QLabel*>(window->Control(id)); }

    bool StatusWasShown(const QString& status) const {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const StatusSeen& s) { return s.status == status; });
    }

    // The instrument's side notices a closed line on its next turn.
    static bool PortClosed(const SimInstrument& sim) {
        QElapsedTimer waited;
        waited.start();
        while (sim.SlaveOpen() && !waited.hasExpired(kModalPatienceMs)) {
            QTest::qWait(10);
        }
        return !sim.SlaveOpen();
    }

    // First, so that it outlasts every port the dialog holds.
    ZeroLatencyLine line;
    ScratchDir directory{"vandrel-gui-update"};
    std::string image;
    std::vector<std::string> listed;
    std::unique_ptr<QtDialogWindow> window;

    std::deque<bool> answers;
    QPointer<QMessageBox> answered;
    std::vector<BoxSeen> boxes;
    std::vector<StatusSeen> seen;
    std::function<void(const QString&)> onStatus;
    bool updateReturned = false;
    bool closedByTest = false;
};

TEST_F(DialogUpdateTest, WholeUpdateShowsEveryStageWhileItRuns) {
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = PagesFirmware();
    Open(sim.SlavePath(), firmware);

    EXPECT_EQ(RunUpdate(), kCancelResult);
    EXPECT_TRUE(closedByTest) << "a finished update leaves the dialog open";

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.Erases(), 1);
    EXPECT_EQ(sim.Speed(), 9600);
    // Within the first pause after Update the window already shows the search for the
    // instrument (the previous run's texts cleared first), with the controls of a run
    // disabled from that moment on; each stage that waits for the instrument shows.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].status, Text(IDS_READY));
    EXPECT_TRUE(seen[0].runControlsEnabled);
    std::size_t first = 1;
    while (first < seen.size() && seen[first].status.isEmpty()) {
        ++first;
    }
    ASSERT_LT(first, seen.size());
    EXPECT_EQ(seen[first].status, Text(IDS_CONNECTING));
    for (int id : {IDS_CHANGE_BAUD, IDS_UNLOCKING, IDS_ERASING, IDS_LOADING, IDS_LOCKING}) {
        EXPECT_TRUE(StatusWasShown(Text(id))) << LoadString(id, Language::English);
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].runControlsEnabled) << seen[i].status.toStdString();
    }
    EXPECT_EQ(Label(kIdStatus)->text(), Text(IDS_COMPLETED));
    EXPECT_EQ(Label(kIdErase)->text(), Text(IDS_UPDATED));
    EXPECT_TRUE(window->Control(kIdUpdate)->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(IDS_SUCCESS_BOX));
    EXPECT_EQ(boxes[0].caption, window->windowTitle());
}

// The window handles its messages while the instrument is busy erasing: a timer fires,
// the status repaints. A Cancel pressed meanwhile waits for the erase's end, then asks.
TEST_F(DialogUpdateTest, WindowStaysLiveDuringASlowEraseAndCancelAsksAfterIt) {
    SimM32C87Config config;
    config.eraseBusyMs = 2500;
    SimM32C87 sim(config);
    sim.Start();
    Open(sim.SlavePath(), PagesFirmware());

    int ticksWhileBusy = 0;
    int paintsWhileBusy = 0;
    bool cancelled = false;
    int erasesWhenAsked = -1;
    QString statusWhenAsked;
    auto* busyTimer = new QTimer(window.get());
    QObject::connect(busyTimer, &QTimer::timeout, window.get(), [&] {
        if (sim.Erases() == 1 && Label(kIdStatus)->text() == Text(IDS_ERASING)) {
            ++ticksWhileBusy;
            Label(kIdStatus)->update();
            if (ticksWhileBusy == 3 && !cancelled) {
                cancelled = true;
                QTest::mouseClick(window->Control(kIdCancel), Qt::LeftButton);
            }
        }
    });
    busyTimer->start(100);
    struct PaintCounter : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                onPaint();
            }
            return false;
        }
    } paints;
    paints.onPaint = [&] {
        if (sim.Erases() == 1 && Label(kIdStatus)->text() == Text(IDS_ERASING)) {
            ++paintsWhileBusy;
        }
    };
    Label(kIdStatus)->installEventFilter(&paints);
    window->SetQuestionHandler([&](const QString&, const QString& text) {
        erasesWhenAsked = sim.Erases();
        statusWhenAsked = Label(kIdStatus)->text();
        boxes.push_back({window->windowTitle(), text, true});
        return true;
    });

    EXPECT_EQ(RunUpdate(), kCancelResult);
    Label(kIdStatus)->removeEventFilter(&paints);

    EXPECT_GE(ticksWhileBusy, 3);
    EXPECT_GE(paintsWhileBusy, 3);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(closedByTest) << "the cancelled run ends the dialog itself";
    // Asked once the erase had finished, not in the middle of it.
    EXPECT_EQ(erasesWhenAsked, 1);
    EXPECT_NE(statusWhenAsked, Text(IDS_ERASING));
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, Text(IDS_CANCEL_QUESTION));
    EXPECT_EQ(boxes.back().text, Text(IDS_CANCELLED_ERASED));
    // Yes: nothing written after the question, locked and back at 9600.
    EXPECT_TRUE(sim.ProgrammedPages().empty());
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_TRUE(sim.LockBitsEnabled());
    EXPECT_TRUE(PortClosed(sim));
}

// Cancel before the erase command: nothing further goes to the instrument but the return
// to 9600 when the speed had been changed; the box says the instrument was not changed.
struct EarlyCancelCase {
    const char* name;
    int atStatus;
    std::function<void(QtDialogWindow&)> cancel;
};

class EarlyCancelTest : public DialogUpdateTest,
                        public ::testing::WithParamInterface<EarlyCancelCase> {};

TEST_P(EarlyCancelTest, LeavesTheInstrumentUnchangedAt9600) {
    const EarlyCancelCase& c = GetParam();
    SimM32C87 sim;
    sim.Start();
    Open(sim.SlavePath(), PagesFirmware());
    bool cancelled = false;
    onStatus = [&](const QString& status) {
        if (!cancelled && status == Text(c.atStatus)) {
            cancelled = true;
            c.cancel(*window);
        }
    };

    EXPECT_EQ(RunUpdate(), kCancelResult);

    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(closedByTest) << "the cancelled run ends the dialog itself";
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.ProgrammedPages().empty());
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_TRUE(PortClosed(sim));
    EXPECT_FALSE(StatusWasShown(Text(IDS_ERASING)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].question);
    EXPECT_EQ(boxes[0].text, Text(IDS_CANCELLED_UNCHANGED));
}

void PrintTo(const EarlyCancelCase& c, std::ostream* out) {
    *out << c.name;
}

std::string EarlyCancelName(const ::testing::TestParamInfo<EarlyCancelCase>& param) {
    return param.param.name;
}

// The status a cancel waits for is on screen while the update waits for the instrument.
const EarlyCancelCase kEarlyCancels[] = {
    {"CancelButtonWhileConnecting", IDS_CONNECTING,
     [](QtDialogWindow& w) { QTest::mouseClick(w.Control(kIdCancel), Qt::LeftButton); }},
    {"CloseBoxDuringTheSpeedChange", IDS_CHANGE_BAUD, [](QtDialogWindow& w) { w.close(); }},
    {"EscapeWhileUnlocking", IDS_UNLOCKING,
     [](QtDialogWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
};

INSTANTIATE_TEST_SUITE_P(EachWayBeforeTheErase, EarlyCancelTest, ::testing::ValuesIn(kEarlyCancels),
                         EarlyCancelName);

// Cancel while pages are written asks first; No goes on to a complete update, Yes stops
// after the current page, locks and returns to 9600.
TEST_F(DialogUpdateTest, CancelDuringTheTransferAsksFirst) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "answered Yes" : "answered No");
        SimM32C87 sim;
        sim.Start();
        const Firmware firmware = PagesFirmware();
        seen.clear();
        closedByTest = false;
        // A new line each time (the earlier one may or may not have the same name).
        listed.clear();
        Open(sim.SlavePath(), firmware);
        answers = {yes};
        std::size_t pagesWhenCancelled = 0;
        // A few pages in: the counter shows pages written.
        auto* timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, window.get(), [&] {
            if (pagesWhenCancelled == 0 && sim.ProgrammedPages().size() >= 3) {
                pagesWhenCancelled = sim.ProgrammedPages().size();
                QTest::mouseClick(window->Control(kIdCancel), Qt::LeftButton);
            }
        });
        timer->start(5);

        EXPECT_EQ(RunUpdate(), kCancelResult);

        ASSERT_GE(pagesWhenCancelled, 3u);
        ASSERT_GE(boxes.size(), 2u);
        EXPECT_TRUE(boxes[0].question);
        EXPECT_EQ(boxes[0].text, Text(IDS_CANCEL_QUESTION));
        EXPECT_EQ(boxes[0].caption, window->windowTitle());
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_TRUE(sim.LockBitsEnabled());
        if (yes) {
            EXPECT_FALSE(closedByTest) << "the cancelled run ends the dialog itself";
            EXPECT_LE(sim.ProgrammedPages().size(), pagesWhenCancelled + 1);
            EXPECT_EQ(boxes.back().text, Text(IDS_CANCELLED_ERASED));
            EXPECT_NE(Label(kIdErase)->text(), Text(IDS_UPDATED));
        } else {
            EXPECT_TRUE(closedByTest);
            EXPECT_TRUE(FlashHolds(sim, firmware));
            EXPECT_EQ(boxes.back().text, Text(IDS_SUCCESS_BOX));
            EXPECT_EQ(Label(kIdErase)->text(), Text(IDS_UPDATED));
        }
    }
}

// A page that fails: the result field never says "Updated", and after the failure path's
// locking the status shows the failure again.
TEST_F(DialogUpdateTest, FailedPageShowsTheFailure) {
    SimM32C87Config config;
    config.programErrorAtPage = 3;
    SimM32C87 sim(config);
    sim.Start();
    Open(sim.SlavePath(), PagesFirmware());

    EXPECT_EQ(RunUpdate(), kCancelResult);

    EXPECT_TRUE(closedByTest);
    EXPECT_EQ(Label(kIdErase)->text(), Text(IDS_FAILED));
    EXPECT_TRUE(Label(kIdStatus)->text().startsWith(Text(IDS_UPLOAD_ERROR)))
        << Label(kIdStatus)->text().toStdString();
    EXPECT_TRUE(StatusWasShown(Text(IDS_LOCKING)));
    EXPECT_EQ(sim.Speed(), 9600);
    ASSERT_FALSE(boxes.empty());
    // After the erase the box adds that the instrument must be updated again.
    EXPECT_EQ(boxes.back().text, Text(IDS_FAILURE_BOX) + "\n" + Text(IDS_MUST_UPDATE_AGAIN));
}

// Auto: a cancel during the search opens and sends to no further port.
TEST_F(DialogUpdateTest, CancelDuringTheAutoSearchTriesNoFurtherPort) {
    SimM32C87Config silent;
    silent.faults.silent = true;
    SimM32C87 first(silent);
    SimM32C87 second;
    first.Start();
    second.Start();
    listed = {first.SlavePath(), second.SlavePath()};
    Open("", PagesFirmware());
    ASSERT_EQ(window->Logic().portText, "Auto");
    bool cancelled = false;
    onStatus = [&](const QString& status) {
        if (!cancelled && status.contains(QString::fromStdString(first.SlavePath()))) {
            cancelled = true;
            QTest::mouseClick(window->Control(kIdCancel), Qt::LeftButton);
        }
    };

    EXPECT_EQ(RunUpdate(), kCancelResult);

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(second.SessionsSeen(), 0);
    EXPECT_EQ(second.ReceivedCount(), 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(IDS_CANCELLED_UNCHANGED));
}

}  // namespace
