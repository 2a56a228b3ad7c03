/*
 * Runs the modal dialog that dials the scale's modem and waits for the outcome. ShowDialingStatus
 * creates it and blocks in exec, whose event loop still serves the timer and the receive handler;
 * the first activation, or a fallback 300 ms after showing, sends the dial command through the
 * link. Cancel and the time-out both end in Button1Click, which drops the call, while
 * CloseDialingStatus closes the dialog and leaves the call alone.
 */
#include "gui/scale/DialingStatus.h"

#include "core/ProgramContext.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/FormFont.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QTimer>

namespace granolux {

namespace {
// Without a window manager that activates it, the dialog still dials this long after it is
// shown.
constexpr int ActivationFallbackMs = 300;
} // namespace

TfmDialingStatus::TfmDialingStatus(QWidget* owner, ScaleLink& link, std::int64_t timeoutMs)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      link_(link) {
    setObjectName(QStringLiteral("fmDialingStatus"));
    setWindowTitle(QStringLiteral("Dialling Status"));
    QFont font;
    font.setFamilies(FormFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
    setFixedSize(427, 96);
    move(105, 141);

    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(306, 31, 75, 25);
    Button1->setAutoDefault(false);
    Button1->setFocus();
    // guarded keeps a raise from travelling through Qt's event loop, which does not support
    // exceptions crossing it.
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded(link_.program().Errors, [this] { Button1Click(Button1); }); });

    laStatus = new QLabel(this);
    laStatus->setObjectName(QStringLiteral("laStatus"));
    laStatus->move(46, 25);
    laStatus->adjustSize();

    // Running from the creation: the time-out is not restarted by the activation.
    Timer1 = new TTimer(link.program().Errors, this);
    Timer1->setInterval(timeoutMs);
    Timer1->OnTimer = [this] { Button1Click(Timer1); };
    Timer1->setEnabled(true);
}

void TfmDialingStatus::FormActivate() {
    activated_ = true;
    Timer1->setEnabled(true);
    laStatus->setText(QString::fromLocal8Bit(link_.DialingStatusText()));
    laStatus->adjustSize();
    // Every box closed over the dialog activates it again; the number is dialled once.
    if (!dialled_) {
        // Set before the command goes out, so a raise or another activation during the call does
        // not dial a second time.
        dialled_ = true;
        link_.SendDialCommand();
    }
}

void TfmDialingStatus::Button1Click(QObject* /*Sender*/) {
    link_.CancelDial();
    Timer1->setEnabled(false);
    reject();
}

bool TfmDialingStatus::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        guarded(link_.program().Errors, [this] { FormActivate(); });
    }
    return QDialog::event(e);
}

void TfmDialingStatus::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    activateWindow();
    // The dialog as context drops the shot when it is freed first; activated_ and isVisible keep
    // it from acting after a normal activation or on a closed dialog.
    QTimer::singleShot(ActivationFallbackMs, this, [this] {
        if (!activated_ && isVisible()) {
            guarded(link_.program().Errors, [this] { FormActivate(); });
        }
    });
}

void TfmDialingStatus::closeEvent(QCloseEvent* e) {
    // No way out but Cancel, the time-out or the connection: each leaves the link in a known
    // state.
    e->ignore();
}

void TfmDialingStatus::keyPressEvent(QKeyEvent* e) {
    // QDialog would turn Escape into reject, closing the dialog without CancelDial while the modem
    // goes on dialling.
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

void ShowDialingStatus(QPointer<TfmDialingStatus>& onScreen, QWidget* owner, ScaleLink& link,
                       std::int64_t timeoutMs) {
    auto* dialog = new TfmDialingStatus(owner, link, timeoutMs);
    onScreen = dialog;
    dialog->exec();
    delete dialog;
}

void SetDialingStatusText(TfmDialingStatus* dialog, const std::string& text) {
    if (dialog) {
        dialog->laStatus->setText(QString::fromLocal8Bit(text));
        dialog->laStatus->adjustSize();
    }
}

void RepaintDialingStatus(TfmDialingStatus* dialog) {
    if (dialog) {
        dialog->repaint();
    }
}

void CloseDialingStatus(TfmDialingStatus* dialog) {
    if (dialog) {
        // Nothing here touches the link. The result code is the same as after Cancel, so exec's
        // answer cannot tell a connection from a cancelled call, and ShowDialingStatus ignores it.
        dialog->reject();
    }
}

} // namespace granolux
