/*
 * Passes what the scale side reports on to the silo window: weights, bar levels, stale marks and
 * the dialing status. Most calls go straight to a widget of window_; the last three share
 * dialingStatus_, which started() shows, text() updates and ended() closes.
 */
#include "gui/silos/SiloScaleView.h"

#include "gui/scale/DialingStatus.h"
#include "gui/silos/ViewSilos.h"

#include <QPalette>
#include <QSignalBlocker>

namespace granolux {

void SiloScaleView::setWeightText(int position, const std::string& text) {
    QLineEdit* box = window_.weightBox(position);
    const QString value = QString::fromLocal8Bit(text);
    // Setting an equal text again would still move the cursor and clear the undo history of a box
    // the user may be editing.
    if (box->text() == value) {
        return;
    }
    // Keeps the box from emitting textChanged for a text the program wrote.
    const QSignalBlocker quiet(box);
    box->setText(value);
}

std::string SiloScaleView::weightText(int position) const {
    return window_.weightBox(position)->text().toLocal8Bit().toStdString();
}

void SiloScaleView::showLevel(int silo, double weight) {
    window_.ShowLevel(silo, weight);
}

void SiloScaleView::showReadingStale(int position, bool stale, const std::string& lastReading) {
    QLineEdit* box = window_.weightBox(position);
    // Greyed through the palette, not disabled: the box stays where it is and editable.
    if (stale) {
        QPalette palette = box->palette();
        // Sets the colour for every state of the box. Repeating the call for a box already stale
        // changes nothing more.
        palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
        box->setPalette(palette);
    } else {
        // An empty palette drops the override, so the box inherits its colours again.
        box->setPalette(QPalette());
    }
    box->setToolTip(stale ? QStringLiteral("last reading %1").arg(QString::fromStdString(lastReading))
                          : QString());
}

void SiloScaleView::setTestText(const std::string& text) {
    window_.ebTest->setText(QString::fromLocal8Bit(text));
}

void SiloScaleView::showLinkStatus(const std::string& text) {
    window_.centralWidget()->setToolTip(QString::fromLocal8Bit(text));
}

void SiloScaleView::started(ScaleLink& link) {
    ShowDialingStatus(dialingStatus_, &window_, link, window_.dialTimeoutMs);
}

void SiloScaleView::text(const std::string& text) {
    SetDialingStatusText(dialingStatus_, text);
    // Repaints explicitly after the text has changed.
    RepaintDialingStatus(dialingStatus_);
}

void SiloScaleView::ended() {
    CloseDialingStatus(dialingStatus_);
}

} // namespace granolux
