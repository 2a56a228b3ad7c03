/*
 * Watches the events on their way to the receivers and catches what their handlers throw.
 * Activations and departures are noted in activation_ and lastActive_ before the event is
 * delivered, so a window's own handler runs with the mark already in place.
 */
#include "gui/main/GranoluxApplication.h"

#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"

#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qevent.h>
#include <QWidget>
#include <QIcon>

namespace granolux {

GranoluxApplication::GranoluxApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(applicationTitleFor(argc > 0 ? argv[0] : "granolux")) {
    setWindowIcon(ProgramIcon());
    // Ties the windows to granolux.desktop, where the desktop looks up their icon and name.
    setDesktopFileName(QStringLiteral("granolux"));
}

QIcon GranoluxApplication::ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/granolux-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

bool GranoluxApplication::notify(QObject* receiver, QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationStateChange:
        if (receiver == this && static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
                                    Qt::ApplicationActive) {
            // lastActive_ is a QPointer: a window destroyed in the meantime reads as null and is
            // reported like a hidden one, with false.
            activation_.applicationLeft(lastActive_ != nullptr && lastActive_->isVisible());
        }
        break;
    case QEvent::WindowActivate:
        if (auto* window = qobject_cast<QWidget*>(receiver); window != nullptr && window->isWindow()) {
            markActivation(window, activation_.windowActivated());
            lastActive_ = window;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        // One press can pass here more than once, first for the native window and then for the
        // widget, so the callback must bear repeats.
        if (onUserInput) {
            onUserInput();
        }
        break;
    default:
        break;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (box_) {
            ShowException(*box_, std::current_exception());
        } else {
            StderrDialogs console;
            ShowException(ExceptionBox(console, title_), std::current_exception());
        }
        // The handler did not finish, so the event is reported as not handled.
        return false;
    }
}

} // namespace granolux
