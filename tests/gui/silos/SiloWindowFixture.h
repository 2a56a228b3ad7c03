#pragma once
// A shown silo window over a fresh program context, boxes recorded instead of shown, and pixel
// checks of its level windows.
#include "core/ProgramContext.h"
#include "gui/silos/GaugeGeometry.h"
#include "gui/silos/ViewSilos.h"
#include "support/RecordingDialogs.h"

#include <QImage>
#include <QString>
#include <QTest>

#include <memory>

namespace granolux::test {

inline const QColor Blue = QColor::fromRgb(0, 0, 255);
inline const QColor Silver = QColor::fromRgb(192, 192, 192);
inline const QColor Black = QColor::fromRgb(0, 0, 0);

class SiloWindowFixture {
public:
    // Every silo holds 1000, named "Silo n"; the window is shown, active, on silos 1 to 4,
    // and nothing has been shown in a box yet.
    bool open() {
        program = std::make_unique<ProgramContext>(dialogs, facts, "granolux");
        for (int silo = 1; silo <= 8; ++silo) {
            program->AppSettings.Silo(silo).Capacity = "1000";
            program->AppSettings.Silo(silo).Name = "Silo " + std::to_string(silo);
        }
        window = std::make_unique<TfmViewSilos>(*program);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) {
            return false;
        }
        window->FormActivate();
        dialogs.shown.clear();
        dialogs.open.clear();
        dialogs.updates = 0;
        return true;
    }

    void close() {
        window.reset();
        program.reset();
    }

    // The client area below the menu bar, as the screen shows it now.
    QImage grab() const {
        return window->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    RecordingDialogs dialogs;
    SystemFacts facts;
    std::unique_ptr<ProgramContext> program; // a fresh one at each open
    std::unique_ptr<TfmViewSilos> window;
};

inline QString colourText(QColor c) {
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Empty when the level window of the position shows silver on rows 82 to fillLine and blue
// below it, inside an untouched black frame; otherwise the first difference.
inline QString levelMismatch(const QImage& image, int position, int fillLine) {
    const int left = LevelWindowLeft(position);
    const int right = left + LevelWindowWidth;
    for (int y = LevelWindowTop - 2; y <= LevelWindowBottom + 2; ++y) {
        for (int x = left - 2; x <= right + 2; ++x) {
            const bool inside =
                x >= left && x <= right && y >= LevelWindowTop && y <= LevelWindowBottom;
            const QColor expected = !inside ? Black : (y > fillLine ? Blue : Silver);
            const QColor actual = image.pixelColor(x, y);
            if (actual.rgb() != expected.rgb()) {
                return QStringLiteral("position %1 pixel (%2,%3) is %4, expected %5")
                    .arg(position)
                    .arg(x)
                    .arg(y)
                    .arg(colourText(actual), colourText(expected));
            }
        }
    }
    return {};
}

} // namespace granolux::test
