#pragma once
// The dialling dialog (module Granolux_DiallingStatus): shown modally by the silo window's
// start sequence while the modem dials; it sends the dial command, shows the number, and
// ends the call on Cancel or after its time-out. The modem's connect report is recognised by
// the silo window's receive handler, which updates and closes the dialog on screen.
#include "platform/base/Timer.h"
#include "scale/ScaleLink.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <string>

namespace granolux {

class TfmDialingStatus : public QDialog {
public:
    // The time-out counts from the creation; the program always uses 40000 ms.
    static constexpr std::int64_t DefaultTimeoutMs = 40000;

    TfmDialingStatus(QWidget* owner, ScaleLink& link, std::int64_t timeoutMs = DefaultTimeoutMs);

    // Published fields.
    QLabel* laStatus;
    QPushButton* Button1;
    TTimer* Timer1;

    // Activation: the number on screen and, on the first activation only, the dial command.
    void FormActivate();
    // Cancel button and time-out: the port is closed, the link is down, the dialog closes.
    void Button1Click(QObject* Sender);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    ScaleLink& link_;
    bool activated_ = false;
    bool dialled_ = false;
};

// The dial of the start sequence: creates the dialog with owner, keeps it in onScreen while it
// is shown modally (cleared when it is freed) and frees it when it closes.
void ShowDialingStatus(QPointer<TfmDialingStatus>& onScreen, QWidget* owner, ScaleLink& link,
                       std::int64_t timeoutMs = TfmDialingStatus::DefaultTimeoutMs);
// What the receive handler does to the dialog on screen; nothing when there is none.
void SetDialingStatusText(TfmDialingStatus* dialog, const std::string& text);
void RepaintDialingStatus(TfmDialingStatus* dialog);
void CloseDialingStatus(TfmDialingStatus* dialog);

} // namespace granolux
