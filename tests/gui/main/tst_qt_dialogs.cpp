// The platform's boxes behind the dialog seam: the default button is the first one listed.
#include "gui/main/QtDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace granolux;

// Runs the real QMessageBox behind QtDialogs::show and checks that Enter answers with the first
// button of the request, over pairs listed in both orders. Since show blocks until the box is
// answered, the key press comes from a timer queued beforehand, which fires while the box is
// waiting. The metatype declaration lets a button list travel through the QTest data columns.
Q_DECLARE_METATYPE(std::vector<DialogButton>)

class TestQtDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultIsTheFirstButtonListed_data();
    void defaultIsTheFirstButtonListed();
};

void TestQtDialogs::defaultIsTheFirstButtonListed_data() {
    QTest::addColumn<std::vector<DialogButton>>("buttons");
    QTest::newRow("OK, Cancel") << std::vector<DialogButton>{DialogButton::OK, DialogButton::Cancel};
    QTest::newRow("Cancel, OK") << std::vector<DialogButton>{DialogButton::Cancel, DialogButton::OK};
    QTest::newRow("Yes, No") << std::vector<DialogButton>{DialogButton::Yes, DialogButton::No};
    QTest::newRow("No, Yes") << std::vector<DialogButton>{DialogButton::No, DialogButton::Yes};
}

// Enter in a box answers with its first button, whatever order the buttons were made in.
void TestQtDialogs::defaultIsTheFirstButtonListed() {
    QFETCH(std::vector<DialogButton>, buttons);
    QtDialogs dialogs;
    DialogRequest request;
    request.kind = DialogKind::Confirmation;
    request.caption = "Confirm";
    request.text = "Delete record?";
    request.buttons = buttons;
    bool pressed = false;
    std::function<void()> pressEnter;
    pressEnter = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet at the first tick, so the lambda queues itself again after 10
        // ms until a visible message box is the active modal widget.
        if (box == nullptr || !box->isVisible()) {
            QTimer::singleShot(10, pressEnter);
            return;
        }
        QTest::keyClick(box, Qt::Key_Return);
        pressed = true;
    };
    QTimer::singleShot(0, pressEnter);
    const DialogButton answer = dialogs.show(request);
    // Guards against an answer that came without the key press.
    QVERIFY(pressed);
    QCOMPARE(answer, buttons.front());
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qt_dialogs.moc"
