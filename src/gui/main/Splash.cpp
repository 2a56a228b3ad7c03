/*
 * Paints the start-up picture in code, with no image files, and lays it out at fixed pixel
 * positions. The constructor stacks a panel, a background, a bevel, labels and the silo picture.
 * Title, version and message stay empty until SetStartupTexts fills them, so it has to be called
 * before the splash is shown to be read.
 */
#include "gui/main/Splash.h"

#include "core/Version.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace granolux {

namespace {

QLabel* textLabel(QWidget* parent, QRect geometry, const QString& family, int pixels, bool bold) {
    auto* label = new QLabel(parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font(family);
    // The hint matters where the named family is not installed: the substitute is then still a
    // serif or a sans-serif face.
    font.setStyleHint(family.contains(QStringLiteral("Times")) ? QFont::Serif : QFont::SansSerif);
    // Pixels, not points: the label boxes are fixed in pixels, and a point size would grow with
    // the screen's resolution and be cut off.
    font.setPixelSize(pixels);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128)); // navy
    label->setPalette(palette);
    return label;
}

} // namespace

QPixmap splashBackground(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    // Runs from top to bottom over the full height, so the colours keep their proportions at any
    // size.
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(232, 240, 252));
    sky.setColorAt(0.6, QColor(200, 218, 240));
    sky.setColorAt(1.0, QColor(226, 214, 170)); // fields on the horizon
    p.fillRect(pixmap.rect(), sky);
    return pixmap;
}

QPixmap splashSiloPicture(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    // Two silos side by side, a tall one and a short one.
    auto silo = [&](double x, double top, double width, double bottom) {
        // Dark at both edges and light in the middle, which makes the flat rectangle look round.
        QLinearGradient body(x, 0, x + width, 0);
        body.setColorAt(0.0, QColor(110, 110, 120));
        body.setColorAt(0.5, QColor(236, 236, 240));
        body.setColorAt(1.0, QColor(110, 110, 120));
        QPainterPath roof;
        // The roof takes 35% of the silo's width as its height, and the body begins where it ends,
        // so the same fraction returns in every line below.
        roof.moveTo(x, top + width * 0.35);
        roof.lineTo(x + width / 2, top);
        roof.lineTo(x + width, top + width * 0.35);
        roof.closeSubpath();
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(QColor(150, 40, 40));
        p.drawPath(roof);
        p.setBrush(body);
        p.drawRect(QRectF(x, top + width * 0.35, width, bottom - top - width * 0.35));
        p.setBrush(QColor(0, 0, 255));
        // The bar starts 45% of the way down the body and stops 2 pixels above its foot. For the
        // tall silo at 103 x 89 the body runs from about 18.1 to 84.6, so the bar starts near 48.0
        // and is about 34.5 high.
        const double level = top + width * 0.35 + (bottom - top - width * 0.35) * 0.45;
        p.drawRect(QRectF(x + width * 0.4, level, width * 0.2, bottom - level - 2));
    };
    // Both stand on the same ground line at 95% of the height; only their tops differ, 5% against
    // 30%.
    silo(w * 0.08, h * 0.05, w * 0.38, h * 0.95);
    silo(w * 0.54, h * 0.30, w * 0.36, h * 0.95);
    return pixmap;
}

TSplashScreen::TSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setFixedSize(ClientWidth, ClientHeight);
    setCursor(Qt::WaitCursor);
    // With no screen known the window keeps its default place. Otherwise the two centres are made
    // to coincide.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - rect().center());
    }

    Panel1 = new QFrame(this);
    Panel1->setGeometry(rect());
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    Image1 = new QLabel(Panel1);
    // Inset by the panel's line width of 2 on each side, so the raised edge stays visible.
    Image1->setGeometry(2, 2, ClientWidth - 4, ClientHeight - 4);
    Image1->setPixmap(splashBackground(Image1->size()));

    // Siblings are stacked in order of creation, so the background must come first and the bevel
    // and texts after it, or it would cover them.
    Bevel1 = new QFrame(Panel1);
    Bevel1->setGeometry(5, 5, ClientWidth - 10, ClientHeight - 10);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    // The text boxes share a right edge at x = 315 (10 + 305, 8 + 307, 7 + 308, 130 + 185); keep
    // it when one is moved.
    lbTitle = textLabel(Panel1, {10, 12, 305, 48}, QStringLiteral("Times New Roman"), 37, true);
    lbVersion = textLabel(Panel1, {8, 66, 307, 12}, QStringLiteral("Arial"), 12, true);
    lbMessage = textLabel(Panel1, {7, 82, 308, 23}, QStringLiteral("Times New Roman"), 21, true);

    Image2 = new QLabel(Panel1);
    Image2->setGeometry(15, 114, 103, 89);
    Image2->setPixmap(splashSiloPicture(Image2->size()));

    Label1 = textLabel(Panel1, {130, 130, 185, 16}, QStringLiteral("Arial"), 12, false);
    Label1->setText(QStringLiteral("Silo weights by serial line"));
    Label2 = textLabel(Panel1, {130, 150, 185, 16}, QStringLiteral("Arial"), 12, false);
    Label2->setText(QStringLiteral("and modem"));
}

void SetStartupTexts(TSplashScreen& splash) {
    splash.lbTitle->setText(QStringLiteral("Granolux"));
    splash.lbMessage->setText(QStringLiteral("Remote Silo Monitoring"));
    // Read as Latin-1, one byte per character, so the version text must not hold UTF-8 sequences.
    splash.lbVersion->setText(QString::fromLatin1(SplashVersionText));
}

} // namespace granolux
