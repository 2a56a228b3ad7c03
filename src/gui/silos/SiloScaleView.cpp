#include "gui/silos/SiloScaleView.h"

#include "core/ProgramContext.h"
#include "gui/scale/DialingStatus.h"
#include "gui/silos/ViewSilos.h"

#include <QPalette>
#include <QSignalBlocker>

namespace granolux {

bool SiloScaleView::ShowingSilos1to4() const {
    return window_.program_.ShowingSilos1to4;
}

bool SiloScaleView::ShowingSilos5to8() const {
    return window_.program_.ShowingSilos5to8;
}

void SiloScaleView::setWeightText(int position, const std::string& text) {
    QLineEdit* box = window_.weightBox(position);
    const QString value = QString::fromLocal8Bit(text);
    if (box->text() == value) {
        return;
    }
    {
        const QSignalBlocker quiet(box);
        box->setText(value);
    }
    window_.weightBoxChange(position);
}

std::string SiloScaleView::weightText(int position) const {
    return window_.weightBox(position)->text().toLocal8Bit().toStdString();
}

void SiloScaleView::ShowLevel(int silo, double weight) {
    window_.ShowLevel(silo, weight);
}

void SiloScaleView::CheckLevel(int silo, double weight) {
    window_.CheckLevel(silo, weight);
}

void SiloScaleView::showReadingStale(int position, bool stale, const std::string& lastReading) {
    QLineEdit* box = window_.weightBox(position);
    // Greyed through the palette, not disabled: the box stays where it is and editable.
    if (stale) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
        box->setPalette(palette);
    } else {
        box->setPalette(QPalette());
    }
    box->setToolTip(stale ? QStringLiteral("last reading %1").arg(QString::fromStdString(lastReading))
                          : QString());
}

void SiloScaleView::setTestText(const std::string& text) {
    window_.ebTest->setText(QString::fromLocal8Bit(text));
}

TTimer& SiloScaleView::tmScale() {
    return *window_.tmScale;
}

TTimer& SiloScaleView::tmLogging() {
    return *window_.tmLogging;
}

void SiloScaleView::ShowDialingStatus() {
    granolux::ShowDialingStatus(dialingStatus_, &window_, window_.scaleLink(),
                                window_.dialTimeoutMs);
}

void SiloScaleView::setDialingStatusText(const std::string& text) {
    SetDialingStatusText(dialingStatus_, text);
}

void SiloScaleView::repaintDialingStatus() {
    RepaintDialingStatus(dialingStatus_);
}

void SiloScaleView::closeDialingStatus() {
    CloseDialingStatus(dialingStatus_);
}

void SiloScaleView::showLinkStatus(const std::string& text) {
    window_.centralWidget()->setToolTip(QString::fromLocal8Bit(text));
}

} // namespace granolux
