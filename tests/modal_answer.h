#pragma once
// Answering modal dialogs from inside their own loops.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

// Answers a dialog of type TDialog once it is shown modally: looks every 10 ms, so the
// dialog may come up after other modal steps, and answers it once.
template <typename TDialog, typename F> void AnswerWhenShown(F AAnswer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, AAnswer] {
        if (auto *dlg = qobject_cast<TDialog *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            AAnswer(dlg);
        }
    });
    timer->start();
}

// Runs AAction on the modal dialog once the loop has started; by then it must be shown
// and be a TDialog.
template <typename TDialog = QWidget, typename F> void OnModal(F AAction)
{
    QTimer::singleShot(0, [AAction] {
        auto *dlg = qobject_cast<TDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        AAction(dlg);
    });
}
