#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the next modal window of type W once it is up, from inside its own event loop.
// When none shows within two seconds the test fails and whatever modal window is up is
// closed, so a broken test cannot hang the suite.
template <class W>
void AnswerNextModal(std::function<void(W*)> answer) {
    auto* timer = new QTimer(QApplication::instance());
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks, answer] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            timer->stop();
            answer(modal);
            return;
        }
        if (++*ticks == 200) {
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
