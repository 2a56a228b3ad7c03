#pragma once
// The application object. Its notify() is the event-loop boundary: a failure that escapes an
// event handler, timer tick or slot is shown in the exception box and the program goes on.
#include "platform/base/Activation.h"
#include "platform/base/ErrorReport.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace granolux {

class GranoluxApplication : public QApplication {
public:
    GranoluxApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The title of the application, from the executable it was started as.
    const std::string& title() const { return title_; }
    // Where the failures go; until one is given (and after it is taken back) they are written
    // to standard error.
    void setExceptionBox(std::optional<ExceptionBox> box) { box_ = std::move(box); }
    // The silo with its level bar, in every size built in; every window shows it.
    static QIcon ProgramIcon();

    // Told of every key or mouse press that reaches the program (the scale link's reconnect
    // policy takes it as a deliberate action of the user).
    std::function<void()> onUserInput;

private:
    std::string title_;
    std::optional<ExceptionBox> box_;
    ActivationRule activation_;
    QPointer<QWidget> lastActive_;
};

} // namespace granolux
