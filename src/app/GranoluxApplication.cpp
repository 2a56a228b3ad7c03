/*
 * Passes events through notify, which tells onUserInput of key and mouse presses before delivery
 * and shows an exception from a handler instead of letting it unwind into Qt's event loop, which
 * does not support that.
 */
#include "app/GranoluxApplication.h"

#include "platform/base/ErrorReport.h"

#include <QEvent>

namespace granolux {

GranoluxApplication::GranoluxApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationExecutable(argc > 0 ? argv[0] : "granolux");
}

bool GranoluxApplication::notify(QObject* receiver, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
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
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace granolux
