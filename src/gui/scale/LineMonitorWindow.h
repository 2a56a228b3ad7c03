#pragma once
// The line monitor window for the installer: the scale line's traffic with times, as text
// with the control characters made visible and as hex, the program's reading of each frame
// beside it; Pause, Clear and Save. Its tap is installed only while the window is shown.
#include "platform/base/ErrorReport.h"
#include "scale/LineMonitor.h"

#include <QDialog>

#include <functional>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace granolux {

class TfmLineMonitor : public QDialog {
public:
    // install(tap) puts the tap on the line, install(nullptr) takes it off.
    // A failed save is shown in errors.
    TfmLineMonitor(const ExceptionBox& errors, std::function<void(LineTap*)> install,
                   QWidget* parent = nullptr);
    ~TfmLineMonitor() override;

    QPlainTextEdit* meTraffic;
    QPushButton* btPause;
    QPushButton* btClear;
    QPushButton* btSave;

    LineMonitorRing& ring() { return ring_; }
    // Shows what was recorded since the last look (the window does it five times a second).
    void refresh();
    // Writes every record kept; false with the reason when the file cannot be written.
    bool saveTo(const QString& path, QString* failure = nullptr);

    void btPauseClick();
    void btClearClick();
    void btSaveClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ExceptionBox errors_;
    std::function<void(LineTap*)> install_;
    LineMonitorRing ring_;
    QTimer* refreshTimer_;
    std::uint64_t shown_ = 0;
};

} // namespace granolux
