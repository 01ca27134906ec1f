#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the next modal window of type W once it is up, from inside its own event loop.
// When none shows within half a minute (a loaded machine can take seconds to build a file
// dialog) the test fails and whatever modal window is up is closed, so a broken test
// cannot hang the suite.
inline constexpr qint64 kModalPatienceMs = 30000;

template <class W>
void AnswerNextModal(std::function<void(W*)> answer) {
    auto* timer = new QTimer(QApplication::instance());
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, answer] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            timer->stop();
            answer(modal);
            return;
        }
        if (waited->hasExpired(kModalPatienceMs)) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window of the expected type appeared";
            if (QWidget* other = QApplication::activeModalWidget()) {
                other->close();
            }
        }
    });
    timer->start(10);
}
