#pragma once
// The splash window shown for the first five seconds of a run.
#include <QFrame>
#include <QLabel>
#include <QWidget>

namespace granolux {

class TSplashScreen : public QWidget {
public:
    explicit TSplashScreen(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Image1; // background picture
    QFrame* Bevel1;
    QLabel* lbTitle;
    QLabel* lbVersion;
    QLabel* lbMessage;
    QLabel* Image2; // small picture
    QLabel* Label1; // further static texts
    QLabel* Label2;

    static constexpr int ClientWidth = 328;
    static constexpr int ClientHeight = 219;
};

// The title, message and version the program puts on the splash at start-up.
void SetStartupTexts(TSplashScreen& splash);

// The pictures are drawn here, not shipped: no outside artwork.
QPixmap splashBackground(QSize size);
QPixmap splashSiloPicture(QSize size);

} // namespace granolux
