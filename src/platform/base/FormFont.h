#pragma once
// The faces every form asks for: the MS Sans Serif the windows were laid out in, then the
// nearest a Linux machine has (Liberation Sans keeps Arial's widths, so texts stay within
// their places), then the usual default.
#include <QString>
#include <QStringList>

namespace granolux {

inline QStringList FormFontFamilies() {
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
            QStringLiteral("DejaVu Sans")};
}

} // namespace granolux
