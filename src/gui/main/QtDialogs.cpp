#include "gui/main/QtDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <map>

namespace granolux {
namespace {

QMessageBox::Icon iconFor(DialogKind kind) {
    switch (kind) {
    case DialogKind::Error:
        return QMessageBox::Critical;
    case DialogKind::Warning:
        return QMessageBox::Warning;
    case DialogKind::Information:
        return QMessageBox::Information;
    case DialogKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton standardFor(DialogButton button) {
    switch (button) {
    case DialogButton::OK:
        return QMessageBox::Ok;
    case DialogButton::Cancel:
        return QMessageBox::Cancel;
    case DialogButton::Yes:
        return QMessageBox::Yes;
    case DialogButton::No:
        return QMessageBox::No;
    case DialogButton::Save:
        return QMessageBox::Save;
    case DialogButton::Discard:
        return QMessageBox::Discard;
    }
    return QMessageBox::Ok;
}

QString captionOf(DialogButton button) {
    switch (button) {
    case DialogButton::OK:
        return QStringLiteral("OK");
    case DialogButton::Cancel:
        return QStringLiteral("Cancel");
    case DialogButton::Yes:
        return QStringLiteral("&Yes");
    case DialogButton::No:
        return QStringLiteral("&No");
    case DialogButton::Save:
        return QStringLiteral("&Save");
    case DialogButton::Discard:
        return QStringLiteral("&Discard");
    }
    return {};
}

} // namespace

DialogButton QtDialogs::show(const DialogRequest& request) {
    QMessageBox box(iconFor(request.kind), QString::fromLocal8Bit(request.caption),
                    QString::fromLocal8Bit(request.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    if (!request.informative.empty()) {
        box.setInformativeText(QString::fromLocal8Bit(request.informative));
    }
    if (!request.details.empty()) {
        box.setDetailedText(QString::fromLocal8Bit(request.details));
    }
    std::map<QAbstractButton*, DialogButton> answers;
    std::vector<DialogButton> buttons = request.buttons;
    if (buttons.empty()) {
        buttons.push_back(DialogButton::OK);
    }
    QPushButton* first = nullptr;
    for (DialogButton b : buttons) {
        QPushButton* pushed = box.addButton(standardFor(b));
        pushed->setText(captionOf(b));
        answers[pushed] = b;
        if (first == nullptr) {
            first = pushed;
        }
    }
    // The first button listed is the default, as the platform's boxes have it.
    box.setDefaultButton(first);
    box.exec();
    auto it = answers.find(box.clickedButton());
    if (it != answers.end()) {
        return it->second;
    }
    // Closed by Escape or the frame: the cancelling answer where there is one.
    for (DialogButton b : buttons) {
        if (b == DialogButton::Cancel || b == DialogButton::No) {
            return b;
        }
    }
    return buttons.front();
}

} // namespace granolux
