// The dialling dialog, shown modally over the scale link as the start sequence shows it.
#include "scale/ScaleFakes.h"

#include "gui/scale/DialingStatus.h"
#include "support/TestProgram.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

using namespace granolux;
using namespace granolux::test;

namespace {

// The fake silo window, with the real dialog in place of the recorded one.
class DialogView : public FakeView {
public:
    using FakeView::FakeView;
    ScaleLink* link = nullptr;
    std::int64_t timeoutMs = TfmDialingStatus::DefaultTimeoutMs;
    std::function<void(TfmDialingStatus&)> onShown; // runs inside the modal loop
    QPointer<TfmDialingStatus> shown;               // the dialog while it is on screen

    void ShowDialingStatus() override {
        ++dialogsShown;
        QTimer::singleShot(0, [this] {
            if (shown && onShown) {
                onShown(*shown);
            }
        });
        granolux::ShowDialingStatus(shown, nullptr, *link, timeoutMs);
    }
    void setDialingStatusText(const std::string& text) override {
        FakeView::setDialingStatusText(text);
        SetDialingStatusText(shown, text);
    }
    void repaintDialingStatus() override {
        FakeView::repaintDialingStatus();
        RepaintDialingStatus(shown);
    }
    void closeDialingStatus() override { CloseDialingStatus(shown); }
};

struct Fixture {
    explicit Fixture(ProgramContext& program) : view(program.Errors), link(line, view, program) {
        view.link = &link;
    }
    FakeLine line;
    DialogView view;
    ScaleLink link;
};

// Waits inside the modal loop until the dialog has dialled (or gives up).
bool waitForDial(const FakeLine& line) {
    return QTest::qWaitFor([&] { return !line.writes.empty(); }, 3000);
}

} // namespace

class TestDialingStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        program_ = std::make_unique<TestProgram>();
        gedgeSettings(program_->context.AppSettings, {2});
        program_->context.AppSettings.RemoteDialIn = true;
        program_->context.AppSettings.RemoteDialInPhoneNumber = "555 0199";
    }

    void layout() {
        Fixture f(program_->context);
        TfmDialingStatus dialog(nullptr, f.link);
        QCOMPARE(dialog.windowTitle(), QString("Dialling Status"));
        QCOMPARE(dialog.objectName(), QString("fmDialingStatus"));
        QCOMPARE(dialog.size(), QSize(427, 96));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.pos(), QPoint(105, 141));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(dialog.laStatus->pos(), QPoint(46, 25));
        QCOMPARE(dialog.laStatus->text(), QString());
        QCOMPARE(dialog.Button1->text(), QString("Cancel"));
        QCOMPARE(dialog.Button1->geometry(), QRect(306, 31, 75, 25));
        QCOMPARE(dialog.Timer1->Interval(), qint64(40000));
        QVERIFY(dialog.Timer1->running()); // from the creation, before any showing
        QVERIFY(f.line.writes.empty());
    }

    void dialsOnceAndCancels() {
        Fixture f(program_->context);
        QString shownStatus;
        f.view.onShown = [&](TfmDialingStatus& dialog) {
            QVERIFY(waitForDial(f.line));
            shownStatus = dialog.laStatus->text();
            // Each box closed over the dialog activates it again: no second dial.
            dialog.FormActivate();
            QTest::keyClick(&dialog, Qt::Key_Escape); // not a way out
            dialog.close();                           // nor is the title bar
            QVERIFY(dialog.isVisible());
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        };
        f.link.StartSequence();
        QCOMPARE(f.view.dialogsShown, 1);
        QCOMPARE(shownStatus, QString("DIALLING 555 0199"));
        QCOMPARE(f.line.writes, std::vector<std::string>{"ATDT555 0199\r"});
        QVERIFY(!f.line.open);
        QCOMPARE(QString::fromStdString(f.line.calls.back()), QString("Close"));
        QCOMPARE(QString::fromStdString(f.link.ConnectionState), QString());
        QVERIFY(f.view.shown.isNull()); // freed
        // Polling starts after the failed dial, from the first enabled silo only.
        QVERIFY(f.view.scale.Enabled());
        QVERIFY(f.link.PollFlags[1]);
    }

    void emptyNumber() {
        program_->context.AppSettings.RemoteDialInPhoneNumber = "";
        Fixture f(program_->context);
        QString shownStatus;
        f.view.onShown = [&](TfmDialingStatus& dialog) {
            QVERIFY(waitForDial(f.line));
            shownStatus = dialog.laStatus->text();
            dialog.Button1Click(dialog.Button1);
        };
        f.link.StartSequence();
        QCOMPARE(shownStatus, QString("DIALLING "));
        QCOMPARE(f.line.writes, std::vector<std::string>{"ATDT\r"});
    }

    void timesOut() {
        Fixture f(program_->context);
        f.view.timeoutMs = 300;
        f.link.PollFlags[6] = true;
        QElapsedTimer clock;
        clock.start();
        f.link.StartSequence(); // returns when the time-out has closed the dialog
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(f.line.writes, std::vector<std::string>{"ATDT555 0199\r"});
        QCOMPARE(QString::fromStdString(f.link.ConnectionState), QString());
        QVERIFY(!f.line.open);
        QVERIFY(!f.link.PollFlags[6]);
        QVERIFY(f.view.shown.isNull());
    }

    void connectReportClosesDialog() {
        Fixture f(program_->context);
        f.link.connectReportMs = 100;
        f.line.onWrite = [&](const std::string& text) {
            // The modem echoes the command and reports the connection a little later.
            QTimer::singleShot(50, [&f, text] {
                f.line.input = text + "\r\nCONNECT 9600\r\n";
                f.link.cmScaleRxChar(static_cast<std::int32_t>(f.line.input.size()));
            });
        };
        QString statusWhenClosed;
        f.view.onShown = [&](TfmDialingStatus& dialog) {
            QObject::connect(&dialog, &QDialog::finished,
                             [&] { statusWhenClosed = dialog.laStatus->text(); });
        };
        f.link.StartSequence();
        QCOMPARE(QString::fromStdString(f.link.ConnectionState), QString("CONNECTED"));
        QCOMPARE(statusWhenClosed, QString("ATDT555 0199\r\r\nCONNECT 9600\r\n"));
        QCOMPARE(f.view.repaints, 1);
        QVERIFY(f.line.open);
        QVERIFY(f.view.shown.isNull());
        QVERIFY(f.link.PollFlags[1]);
        // Closing the dialog activates the silo window again: the link stays up, no redial.
        f.link.StartSequence();
        QCOMPARE(f.view.dialogsShown, 1);
    }

    void portMissingTellsOnce() {
        Fixture f(program_->context);
        f.line.openFailure = "Unable to open com port (win error code: 2)";
        f.line.writeFailure = "WriteFile function failed (win error code: 9)";
        RecordingDialogs& dialogs = program_->dialogs;
        f.view.onShown = [&](TfmDialingStatus& dialog) {
            // The activation dials, on the port that did not open.
            QVERIFY(QTest::qWaitFor([&] { return f.line.writesTried > 0; }, 3000));
            dialog.Button1Click(dialog.Button1);
        };
        f.link.StartSequence();
        QCoreApplication::processEvents();
        QCOMPARE(f.line.writesTried, 1);
        QCOMPARE(dialogs.shown.size(), std::size_t(1));
        QVERIFY(dialogs.shown[0].text.rfind("Unable To Connect to Scales\n", 0) == 0);
        QCOMPARE(QString::fromStdString(f.link.ConnectionState), QString());
    }

private:
    std::unique_ptr<TestProgram> program_; // a fresh one for each test
};

QTEST_MAIN(TestDialingStatus)
#include "tst_dialing_status.moc"
