/*
 * Turns dialog requests into Qt message boxes in two ways. show() blocks in a modal box and maps
 * the clicked button back to a DialogButton. notice() keeps modeless boxes in notices_, one per
 * key, which delete themselves on closing; the QPointer then turns null, and that null is how the
 * other methods know that a key has no open box. An entry is not erased but reused by the next
 * notice with its key.
 */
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

void fill(QMessageBox& box, const DialogRequest& request) {
    box.setIcon(iconFor(request.kind));
    box.setWindowTitle(QString::fromLocal8Bit(request.caption));
    box.setText(QString::fromLocal8Bit(request.text));
    box.setInformativeText(QString::fromLocal8Bit(request.when));
    if (!request.details.empty()) {
        box.setDetailedText(QString::fromLocal8Bit(request.details));
    }
}

} // namespace

QtDialogs::~QtDialogs() {
    // Whoever waits for a box's closing may be gone by now.
    for (auto& [key, box] : notices_) {
        if (!box.isNull()) {
            // Deleting the box emits destroyed, which would run the closed callbacks, so they are
            // cut off first.
            box->disconnect();
            delete box.data();
        }
    }
}

void QtDialogs::notice(const std::string& key, const DialogRequest& request,
                       std::function<void()> closed) {
    auto it = notices_.find(key);
    if (it != notices_.end() && !it->second.isNull()) {
        // Updated where it is: neither raised nor activated, so a repeating alarm never
        // takes the keyboard from whoever is typing elsewhere.
        fill(*it->second, request);
        if (closed) {
            // The callbacks of earlier calls stay connected. Two notices under one key, each with
            // a closed function, lead to one box, and both functions run when it goes.
            QObject::connect(it->second.data(), &QObject::destroyed, std::move(closed));
        }
        return;
    }
    // No parent: a box of the silo window stays when that window is closed or hidden.
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without this, closing the notice as the last visible window could end the program.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(Qt::NonModal);
    box->setObjectName(QString::fromStdString("notice-" + key));
    fill(*box, request);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    if (closed) {
        // Tied to the destruction and not to the OK button, so OK, Escape and withdraw() all lead
        // to it. Qt clears the QPointers before it emits destroyed, so noticeOpen() is already
        // false for this key inside the callback.
        QObject::connect(box, &QObject::destroyed, std::move(closed));
    }
    notices_[key] = box;
    box->show();
}

bool QtDialogs::noticeOpen(const std::string& key) const {
    auto it = notices_.find(key);
    return it != notices_.end() && !it->second.isNull();
}

void QtDialogs::withdraw(const std::string& key) {
    auto it = notices_.find(key);
    if (it != notices_.end() && !it->second.isNull()) {
        // Closing brings on the deletion set by WA_DeleteOnClose, so a withdrawn box runs its
        // closed callbacks just as one the user dismissed.
        it->second->close();
    }
}

DialogButton QtDialogs::show(const DialogRequest& request) {
    // The box lives on the stack and belongs to whichever window is active, which keeps it in
    // front of that window; with none active it has no parent.
    QMessageBox box(iconFor(request.kind), QString::fromLocal8Bit(request.caption),
                    QString::fromLocal8Bit(request.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    if (!request.informative.empty()) {
        box.setInformativeText(QString::fromLocal8Bit(request.informative));
    }
    if (!request.details.empty()) {
        box.setDetailedText(QString::fromLocal8Bit(request.details));
    }
    if (!request.when.empty()) {
        box.setInformativeText(QString::fromLocal8Bit(request.when));
    }
    // clickedButton() gives back a pointer, so the answers are looked up by the button object.
    std::map<QAbstractButton*, DialogButton> answers;
    std::vector<DialogButton> buttons = request.buttons;
    // A request without buttons gets OK, so the list is never empty below: first is set, and
    // front() is valid.
    if (buttons.empty()) {
        buttons.push_back(DialogButton::OK);
    }
    QPushButton* first = nullptr;
    for (DialogButton b : buttons) {
        QPushButton* pushed = box.addButton(standardFor(b));
        // The standard button brings its role, which Qt uses for placing it and for Escape; its
        // text is replaced so that the captions do not depend on the desktop's language.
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
