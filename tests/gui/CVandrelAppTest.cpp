#include "CVandrelApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "QtDialogWindow.h"

namespace {

// Start-up runs the dialog once, modally, under the brand of the executable's name: the
// test answers the reminder box (shown when the firmware is built in), looks at the
// dialog and cancels it, which must end InitInstance.
TEST(CVandrelAppTest, RunsTheDialogOnceUnderTheBrandOfItsName) {
    const struct {
        const char* name;
        bool zevrin;
    } cases[] = {{"fwupdate", true}, {"xupdate", true}, {"bupdate", false}, {"vandrel", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int dialogsSeen = 0;
        bool zevrinShown = false;
        bool morvanlekShown = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->button(QMessageBox::Ok)->click();
            } else if (auto* dialog = qobject_cast<QtDialogWindow*>(modal)) {
                ++dialogsSeen;
                zevrinShown = dialog->Control(kIdZevrinLogo)->isVisible();
                morvanlekShown = dialog->Control(kIdMorvanlekLogo)->isVisible();
                dialog->close();
            }
        });
        timer.start(10);
        CVandrelApp app(c.name, "");
        EXPECT_FALSE(app.InitInstance());
        timer.stop();
        EXPECT_EQ(dialogsSeen, 1);
        EXPECT_EQ(zevrinShown, c.zevrin);
        EXPECT_EQ(morvanlekShown, !c.zevrin);
    }
}

}  // namespace
