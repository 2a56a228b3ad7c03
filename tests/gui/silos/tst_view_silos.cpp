// The silo window: layout, pages, the level gauges read back from the screen, and the
// failures of drawing.
#include "SiloWindowFixture.h"

#include "platform/base/Exception.h"

#include <QSignalSpy>
#include <QTest>

using namespace granolux;
using granolux::test::levelMismatch;

// Drives the real silo window and checks what it shows: its layout, the two pages of four silos,
// the gauge bars and the messages of failed drawing. A weight reaches a bar either through
// ShowLevel or through the text of a weight box, whose change handler draws on the first page
// only. The tests then grab the client area and compare each level window with the fill line
// worked out from weight and capacity. Activating the window returns it to silos 1 to 4 and
// empties boxes and bars, so tests of drawn bars must not let it lose and regain the focus by
// accident.
class TestViewSilos : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowAndMenu();
    void picturesMeetLevelWindows_data();
    void picturesMeetLevelWindows();
    void clearPaintsEveryLevelWindowSilver_data();
    void clearPaintsEveryLevelWindowSilver();
    void levelRows_data();
    void levelRows();
    void typedWeightDrawsItsPosition();
    void nonPositiveWeightEmptiesBar_data();
    void nonPositiveWeightEmptiesBar();
    void settingTheSameTextRunsNothing();
    void negativeCapacityStaysInsideWindow();
    void pageRules();
    void pageSwitch_data();
    void pageSwitch();
    void activationReturnsToFirstPage();
    void repaintAfterUncover();
    void boxFailures_data();
    void boxFailures();
    void failureDoesNotReachWhoeverSetTheText();
    void showLevelFailures_data();
    void showLevelFailures();
    void closeHidesAndStops_data();
    void closeHidesAndStops();

private:
    // One fixture serves the whole run: init and cleanup open and close it around each data row,
    // so settings changed by one row do not reach the next.
    test::SiloWindowFixture f;
};

void TestViewSilos::init() {
    QVERIFY(f.open());
}

void TestViewSilos::cleanup() {
    f.close();
}

// The picture names do not follow the positions: Image3 at x 153 is the second from the left and
// Image2 at x 310 the third. Adding the picture's silver column 47 gives the level windows: -4 +
// 47 = 43, 153 + 47 = 200, 310 + 47 = 357 and 467 + 47 = 514. Moving a picture without its level
// window would break that match.
void TestViewSilos::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<int>("fontPixels");
    QTest::newRow("Label1") << "Label1" << QRect(200, 325, 44, 13) << 11;
    QTest::newRow("Image1") << "Image1" << QRect(-4, 6, 180, 391) << 11;
    QTest::newRow("Image2") << "Image2" << QRect(310, 6, 169, 394) << 11;
    QTest::newRow("Image3") << "Image3" << QRect(153, 6, 164, 394) << 11;
    QTest::newRow("Image4") << "Image4" << QRect(467, 6, 162, 389) << 11;
    QTest::newRow("laSilo1Name") << "laSilo1Name" << QRect(32, 2, 109, 16) << 13;
    QTest::newRow("laSilo2NAme") << "laSilo2NAme" << QRect(181, 2, 121, 16) << 13;
    QTest::newRow("laSilo3Name") << "laSilo3Name" << QRect(340, 2, 116, 16) << 13;
    QTest::newRow("laSilo4Name") << "laSilo4Name" << QRect(493, 2, 124, 16) << 13;
    QTest::newRow("EBWeight1") << "EBWeight1" << QRect(47, 395, 74, 32) << 19;
    QTest::newRow("EBWeight2") << "EBWeight2" << QRect(207, 394, 74, 32) << 19;
    QTest::newRow("EBWeight3") << "EBWeight3" << QRect(363, 395, 74, 32) << 19;
    // Image4, 162 pixels wide, is the narrowest of the four, which is why the picture itself must
    // have nothing drawn from column 162 on.
    QTest::newRow("EBWeight4") << "EBWeight4" << QRect(520, 396, 73, 32) << 19;
    QTest::newRow("ebTest") << "ebTest" << QRect(22, 469, 746, 32) << 11;
}

void TestViewSilos::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(int, fontPixels);
    auto* widget = f.window->centralWidget()->findChild<QWidget*>(name);
    QVERIFY(widget);
    // A widget's geometry is relative to its parent, so the bounds are client coordinates only
    // while the widget sits directly on the central widget.
    QCOMPARE(widget->parentWidget(), f.window->centralWidget());
    QCOMPARE(widget->geometry(), bounds);
    QCOMPARE(widget->font().pixelSize(), fontPixels);
    // ebTest is the one listed widget that exists with its bounds but stays hidden.
    QCOMPARE(widget->isVisible(), name != "ebTest");
}

void TestViewSilos::windowAndMenu() {
    TfmViewSilos& w = *f.window;
    // The frame starts left of and above the screen's corner, so positions on the screen cannot be
    // taken as positions in the client area.
    QCOMPARE(w.frameGeometry(), QRect(-6, -3, 669, 497));
    // The client area begins below the menu bar.
    QCOMPARE(w.centralWidget()->mapTo(&w, QPoint(0, 0)), QPoint(0, w.menuBar()->height()));
    QCOMPARE(w.menuBar(), w.MainMenu1);
    QCOMPARE(w.SiloSelection1->title(), QStringLiteral("&Silo Selection"));
    QCOMPARE(w.SiloSelection1->actions(), (QList<QAction*>{w.Silos1to41, w.Silos5to81}));
    QCOMPARE(w.Silos1to41->text(), QStringLiteral("Silos &1 to 4"));
    QCOMPARE(w.Silos5to81->text(), QStringLiteral("Silos &5 to 8"));
    QCOMPARE(w.centralWidget()->palette().color(QPalette::Window), QColor(Qt::white));
    // The weight boxes end by row 427 and ebTest is hidden, so this pixel shows the bare
    // background.
    QCOMPARE(f.grab().pixelColor(300, 440), QColor(Qt::white));
    // The focus chain gives the Tab order, which runs through the weight boxes from left to right.
    QCOMPARE(w.EBWeight1->nextInFocusChain(), w.EBWeight2);
    QCOMPARE(w.EBWeight2->nextInFocusChain(), w.EBWeight3);
    QCOMPARE(w.EBWeight3->nextInFocusChain(), w.EBWeight4);
    // The mask leaves the vertical flags out of the comparison.
    QCOMPARE(w.laSilo2NAme->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // Attached, nothing polls or logs before the first activation.
    SiteMonitor monitor(*f.program);
    w.attach(monitor);
    QVERIFY(!monitor.tmScale->Enabled());
    QVERIFY(!monitor.tmLogging->Enabled());
}

void TestViewSilos::picturesMeetLevelWindows_data() {
    QTest::addColumn<int>("position");
    for (int p = 1; p <= 4; ++p) {
        QTest::addRow("position %d", p) << p;
    }
}

// A fill line at the bottom row means no blue at all, so the pictures must bring their own silver
// field and black frame in exactly the place where the bars are drawn.
void TestViewSilos::picturesMeetLevelWindows() {
    QFETCH(int, position);
    // The pictures alone, without the bars' surface over them.
    f.window->gaugeSurface()->hide();
    const QString mismatch = levelMismatch(f.grab(), position, LevelWindowBottom);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestViewSilos::clearPaintsEveryLevelWindowSilver_data() {
    picturesMeetLevelWindows_data();
}

void TestViewSilos::clearPaintsEveryLevelWindowSilver() {
    QFETCH(int, position);
    // 800 of 1000 is 80 %, which leaves 20 % of 266 rows, 53.2, silver: the line is 82 + 53 = 135.
    for (int silo = 1; silo <= 4; ++silo) {
        f.window->weightBox(silo)->setText(QStringLiteral("800"));
    }
    // Shows that there was a bar to clear; without it the test would also pass if nothing had ever
    // been drawn.
    QVERIFY(levelMismatch(f.grab(), position, 135).isEmpty());
    f.window->ClearSilos();
    const QString mismatch = levelMismatch(f.grab(), position, LevelWindowBottom);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(f.window->weightBox(position)->text().isEmpty());
    // Emptying the boxes runs their change handlers, and an empty text must not be reported as a
    // bad number there, unlike in CheckLevel.
    QVERIFY(f.dialogs.shown.empty());
}

// Rows use silos 1 to 4, whose number is also their position on the first page. Even a full bar
// leaves row 82 silver, since blue starts below the fill line.
void TestViewSilos::levelRows_data() {
    QTest::addColumn<int>("silo");
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<double>("weight");
    QTest::addColumn<int>("fillLine");
    QTest::newRow("full, one silver row") << 1 << QByteArray("1000") << 1000.0 << 82;
    QTest::newRow("capped at 200 %") << 2 << QByteArray("1000") << 2000.0 << 82;
    QTest::newRow("75 %") << 3 << QByteArray("1000") << 750.0 << 148;
    QTest::newRow("50 %") << 4 << QByteArray("1000") << 500.0 << 215;
    QTest::newRow("25 %") << 1 << QByteArray("1000") << 250.0 << 282;
    QTest::newRow("12.5 % to even") << 2 << QByteArray("1000") << 125.0 << 316;
    QTest::newRow("1 %") << 3 << QByteArray("1000") << 10.0 << 345;
    QTest::newRow("0 % of a positive weight") << 4 << QByteArray("1000") << 0.001 << 348;
    QTest::newRow("capacity with blanks and a fraction")
        << 2 << QByteArray(" 2500.0 ") << 1250.0 << 215;
    QTest::newRow("capacity with an exponent") << 3 << QByteArray("1e3") << 500.0 << 215;
}

void TestViewSilos::levelRows() {
    QFETCH(int, silo);
    QFETCH(QByteArray, capacity);
    QFETCH(double, weight);
    QFETCH(int, fillLine);
    f.program->AppSettings.Silo(silo).Capacity = capacity.toStdString();
    f.window->ShowLevel(silo, weight);
    const QImage image = f.grab();
    // The other three level windows must stay empty, which catches a bar drawn at the wrong
    // position.
    for (int position = 1; position <= 4; ++position) {
        const QString mismatch =
            levelMismatch(image, position, position == silo ? fillLine : LevelWindowBottom);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

// The handler runs at each key, so the bar passes through the levels of 1, 15 and 150 before 1500
// fills it. Clearing the box in between is silent.
void TestViewSilos::typedWeightDrawsItsPosition() {
    QTest::keyClicks(f.window->EBWeight2, QStringLiteral("1500"));
    QCOMPARE(f.window->EBWeight2->text(), QStringLiteral("1500"));
    QVERIFY(levelMismatch(f.grab(), 2, 82).isEmpty());
    f.window->EBWeight2->clear();
    QTest::keyClicks(f.window->EBWeight2, QStringLiteral("750"));
    const QString mismatch = levelMismatch(f.grab(), 2, 148);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(f.dialogs.shown.empty());
}

void TestViewSilos::nonPositiveWeightEmptiesBar_data() {
    QTest::addColumn<double>("weight");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -5.0;
    QTest::newRow("negative zero") << -0.0;
}

void TestViewSilos::nonPositiveWeightEmptiesBar() {
    QFETCH(double, weight);
    // Starts from a full bar, so that an empty one afterwards proves it was wiped and not just
    // never drawn.
    f.window->ShowLevel(1, 30000);
    f.window->ShowLevel(1, weight);
    QVERIFY(levelMismatch(f.grab(), 1, LevelWindowBottom).isEmpty());
    // The same through the box.
    f.window->ShowLevel(1, 500);
    f.window->EBWeight1->setText(QString::number(weight));
    QVERIFY(levelMismatch(f.grab(), 1, LevelWindowBottom).isEmpty());
    QVERIFY(f.dialogs.shown.empty());
}

void TestViewSilos::settingTheSameTextRunsNothing() {
    f.window->EBWeight3->setText(QStringLiteral("500"));
    f.window->ShowLevel(3, 250);
    f.window->EBWeight3->setText(QStringLiteral("500"));
    QVERIFY(levelMismatch(f.grab(), 3, 282).isEmpty());
}

// 500 over -1000 is -50 %. Unclamped, the line would be 82 + 150 % of 266 = 481, far below the
// frame, so the bar must stop at row 348.
void TestViewSilos::negativeCapacityStaysInsideWindow() {
    f.program->AppSettings.Silo(1).Capacity = "-1000";
    f.window->ShowLevel(2, 750);
    f.window->ShowLevel(1, 500);
    const QImage image = f.grab();
    QString mismatch = levelMismatch(image, 1, LevelWindowBottom);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The bar of silo 2, drawn before, must survive the drawing of its neighbour.
    QVERIFY(levelMismatch(image, 2, 148).isEmpty());
    // Below the frame the picture is untouched.
    f.window->gaugeSurface()->hide();
    const QImage pictureOnly = f.grab();
    // Columns 41 to 70 are the outer width of the first frame and row 350 is its last. The strip
    // from 351 to 393, above the weight box, must look the same with the bars' surface as without
    // it.
    for (int y = 351; y < 394; ++y) {
        for (int x = 41; x <= 70; ++x) {
            QCOMPARE(image.pixel(x, y), pictureOnly.pixel(x, y));
        }
    }
    QVERIFY(f.dialogs.shown.empty());
}

// A silo is drawn only while its page is shown. The weight boxes stand for silos 1 to 4 when typed
// into, so on the second page box 1 keeps its text but draws no bar.
void TestViewSilos::pageRules() {
    f.window->Silos5to81Click();
    QTest::keyClicks(f.window->EBWeight1, QStringLiteral("500"));
    QCOMPARE(f.window->EBWeight1->text(), QStringLiteral("500"));
    QImage image = f.grab();
    QVERIFY(levelMismatch(image, 1, LevelWindowBottom).isEmpty());

    f.window->ShowLevel(6, 500);
    f.window->ShowLevel(3, 500); // not on this page
    image = f.grab();
    QVERIFY(levelMismatch(image, 2, 215).isEmpty());
    QVERIFY(levelMismatch(image, 3, LevelWindowBottom).isEmpty());

    f.window->Silos1to41Click();
    // Silo 7 would use position 3, which belongs to silo 3 on this page, so the call must leave it
    // empty.
    f.window->ShowLevel(7, 500);
    QVERIFY(levelMismatch(f.grab(), 3, LevelWindowBottom).isEmpty());
    QVERIFY(f.dialogs.shown.empty());
}

void TestViewSilos::pageSwitch_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("firstSilo");
    QTest::addColumn<QString>("caption");
    QTest::newRow("silos 5 to 8") << "5to8" << 5 << "SILOS 5 to 8";
    // Choosing the page already shown must clear boxes and bars just as a real switch does.
    QTest::newRow("silos 5 to 8 again") << "5to8 twice" << 5 << "SILOS 5 to 8";
    QTest::newRow("back to silos 1 to 4") << "5to8 then 1to4" << 1 << "SILOS 1 to 4";
    QTest::newRow("menu item") << "menu 5to8" << 5 << "SILOS 5 to 8";
}

void TestViewSilos::pageSwitch() {
    QFETCH(QString, action);
    QFETCH(int, firstSilo);
    QFETCH(QString, caption);
    // Silos 3 and 7 both stand at position 3, so either page has one label that must be emptied
    // rather than keep the previous name.
    f.program->AppSettings.Silo(7).Name = ""; // an empty name shows an empty label
    f.program->AppSettings.Silo(3).Name = "";
    TfmViewSilos& w = *f.window;
    // Leaves something to clear on whichever page is shown: setting the text draws on the first
    // page and ShowLevel(p + 4) on the second, while the call for the page not shown draws
    // nothing.
    auto fillBoxes = [&w] {
        for (int p = 1; p <= 4; ++p) {
            w.weightBox(p)->setText(QStringLiteral("900"));
            w.ShowLevel(p + 4, 900);
        }
    };
    fillBoxes();
    if (action == "menu 5to8") {
        // Goes through the menu action, so the connection to the handler is tested too; the other
        // rows call the handler directly.
        w.Silos5to81->trigger();
    } else {
        w.Silos5to81Click();
    }
    if (action == "5to8 twice") {
        fillBoxes();
        w.Silos5to81Click();
    } else if (action == "5to8 then 1to4") {
        fillBoxes();
        w.Silos1to41Click();
    }
    QCOMPARE(w.windowTitle(), caption);
    QCOMPARE(f.program->ShowingSilos1to4, firstSilo == 1);
    QCOMPARE(f.program->ShowingSilos5to8, firstSilo == 5);
    for (int silo = 1; silo <= 8; ++silo) {
        // Exactly the four silos from firstSilo on count as shown: with 5 these are silos 5 to 8.
        QCOMPARE(SiloOnShownPage(*f.program, silo), silo >= firstSilo && silo < firstSilo + 4);
    }
    const QImage image = f.grab();
    for (int p = 1; p <= 4; ++p) {
        const int silo = firstSilo + p - 1;
        const QString name =
            silo == 3 || silo == 7 ? QString() : QStringLiteral("Silo %1").arg(silo);
        QCOMPARE(w.nameLabel(p)->text(), name);
        QVERIFY(w.weightBox(p)->text().isEmpty());
        QVERIFY(levelMismatch(image, p, LevelWindowBottom).isEmpty());
    }
    QVERIFY(f.dialogs.shown.empty());
}

void TestViewSilos::activationReturnsToFirstPage() {
    TfmViewSilos& w = *f.window;
    int starts = 0;
    // Set after the fixture's own activation, so only the later one is counted. The count goes up
    // first because a failed QCOMPARE returns from the lambda at once.
    w.startSequence = [&] {
        // The display steps are done before the scale link starts.
        ++starts;
        QCOMPARE(w.windowTitle(), QStringLiteral("SILOS 1 to 4"));
        QVERIFY(f.program->ShowingSilos1to4 && !f.program->ShowingSilos5to8);
        QVERIFY(w.EBWeight1->text().isEmpty());
    };
    w.Silos5to81Click();
    w.EBWeight1->setText(QStringLiteral("300"));
    // Another window of the program takes the focus, then the silo window gets it back.
    QWidget other;
    // Placed to the right of the silo window, so it takes the focus without covering the gauges.
    other.setGeometry(700, 0, 100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Losing the focus must not run the start sequence; only getting it back does.
    QCOMPARE(starts, 0);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(starts, 1);
    QCOMPARE(w.laSilo1Name->text(), QStringLiteral("Silo 1"));
    // The 300 typed on the second page is gone: activation clears the boxes as well as switching
    // the page.
    QVERIFY(w.EBWeight1->text().isEmpty());
    QVERIFY(levelMismatch(f.grab(), 1, LevelWindowBottom).isEmpty());
}

void TestViewSilos::repaintAfterUncover() {
    TfmViewSilos& w = *f.window;
    w.ShowLevel(1, 750);
    w.ShowLevel(4, 250);
    // What the screen holds, read back from the window's surface rather than rendered anew.
    const QPoint client = w.centralWidget()->mapTo(&w, QPoint(0, 0));
    // Pending events are handled first so that waiting paints reach the surface. The 600 by 400
    // cut starts at the client corner, which keeps the coordinates levelMismatch uses, and holds
    // all four frames.
    auto screen = [&] {
        QApplication::processEvents();
        return w.screen()
            ->grabWindow(w.winId(), client.x(), client.y(), 600, 400)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QTRY_VERIFY(levelMismatch(screen(), 1, 148).isEmpty());
    // Something covers the gauges, then goes away without the window losing the focus.
    QWidget cover(w.centralWidget());
    cover.setAutoFillBackground(true);
    QPalette red = cover.palette();
    red.setColor(QPalette::Window, Qt::red);
    cover.setPalette(red);
    cover.setGeometry(0, 0, 600, 390);
    cover.show();
    // Painting reaches the surface on the window's next update request.
    QTRY_COMPARE(screen().pixelColor(50, 300), QColor(Qt::red));
    cover.hide();
    // The cover's red must be gone before the picture is taken, or the comparison would see the
    // cover instead of the gauges. The pixel lies inside the first level window.
    QTRY_VERIFY(screen().pixelColor(50, 300) != QColor(Qt::red));
    const QImage image = screen();
    QString mismatch = levelMismatch(image, 1, 148);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(levelMismatch(image, 4, 282).isEmpty());
    QVERIFY(levelMismatch(image, 2, LevelWindowBottom).isEmpty());
    // A repaint of the whole client area, as after the window was minimised and restored.
    w.centralWidget()->repaint();
    QVERIFY(levelMismatch(screen(), 4, 282).isEmpty());
}

// Text that is no number is reported by itself, while a failure that comes from the capacity names
// the silo, the capacity and where to correct it.
void TestViewSilos::boxFailures_data() {
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("fillLine");
    QTest::newRow("capacity not a number")
        << QByteArray("abc") << "5"
        << QStringList{"The gauge of silo 1 cannot be drawn from its Capacity 'abc': 'abc' is not "
                       "a valid floating point value. Correct Capacity in Setup."}
        << 348;
    QTest::newRow("empty capacity")
        << QByteArray("") << "5"
        << QStringList{"The gauge of silo 1 cannot be drawn from its Capacity '': '' is not a "
                       "valid floating point value. Correct Capacity in Setup."}
        << 348;
    QTest::newRow("typed 12a keeps the bar of 12")
        << QByteArray("24") << "12a" << QStringList{"'12a' is not a valid floating point value."}
        << 215;
    QTest::newRow("lone minus sign")
        << QByteArray("1000") << "-" << QStringList{"'-' is not a valid floating point value."}
        << 348;
    QTest::newRow("division by zero")
        << QByteArray("0") << "5"
        << QStringList{"The gauge of silo 1 cannot be drawn from its Capacity '0': Floating "
                       "point division by zero. Correct Capacity in Setup."}
        << 348;
    QTest::newRow("zero over zero")
        << QByteArray("0") << "0"
        << QStringList{"The gauge of silo 1 cannot be drawn from its Capacity '0': Invalid "
                       "floating point operation. Correct Capacity in Setup."}
        << 348;
}

void TestViewSilos::boxFailures() {
    QFETCH(QByteArray, capacity);
    QFETCH(QString, typed);
    QFETCH(QStringList, messages);
    QFETCH(int, fillLine);
    f.program->AppSettings.Silo(1).Capacity = capacity.toStdString();
    // Typing runs the handler once per key, so the messages are those of all the intermediate
    // texts together.
    QTest::keyClicks(f.window->EBWeight1, typed);
    QCOMPARE(f.window->EBWeight1->text(), typed);
    QStringList shown;
    for (const auto& request : f.dialogs.shown) {
        QCOMPARE(request.kind, DialogKind::Error);
        shown << QString::fromStdString(request.text);
    }
    QCOMPARE(shown, messages);
    QVERIFY(levelMismatch(f.grab(), 1, fillLine).isEmpty());
}

void TestViewSilos::failureDoesNotReachWhoeverSetTheText() {
    f.program->AppSettings.Silo(2).Capacity = "0";
    bool reached = false;
    // setText runs the change handler inside the call. An exception passing through it would stop
    // whoever writes weights before the next box, so the handler's failure is shown in a box and
    // ends there.
    try {
        f.window->EBWeight2->setText(QStringLiteral("1234"));
        f.window->EBWeight3->setText(QStringLiteral("x"));
        reached = true;
    } catch (...) {
    }
    QVERIFY(reached);
    QCOMPARE(f.window->EBWeight3->text(), QStringLiteral("x"));
    // Both failures are recorded in order, so the first did not keep the second box from being
    // handled.
    QCOMPARE(f.dialogs.texts(),
             (std::vector<std::string>{"The gauge of silo 2 cannot be drawn from its Capacity "
                                       "'0': Floating point division by zero. Correct Capacity "
                                       "in Setup.",
                                       "'x' is not a valid floating point value."}));
    // Called directly, the handler raises to its caller.
    QVERIFY_THROWS_EXCEPTION(Exception, f.window->EBWeight2Change());
}

// The gauge is worked out before page and weight are looked at: a bad capacity raises even for a
// silo not shown and for a weight of zero or less. The line afterwards is 215 where the silo is
// off the page and the old bar stays, and 348 where its own gauge is emptied.
void TestViewSilos::showLevelFailures_data() {
    QTest::addColumn<int>("silo");
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<double>("weight");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("fillLine"); // of the silo's position afterwards
    // No full stop at the end, as the exception text has none; the message box adds it.
    const QString fix = ". Correct Capacity in Setup";
    QTest::newRow("bad capacity off the page, weight 0")
        << 6 << QByteArray("abc") << 0.0
        << "The gauge of silo 6 cannot be drawn from its Capacity 'abc': 'abc' is not a valid "
           "floating point value" + fix
        << 215;
    QTest::newRow("division by zero, negative weight")
        << 1 << QByteArray("0") << -3.0
        << "The gauge of silo 1 cannot be drawn from its Capacity '0': Floating point division "
           "by zero" + fix
        << 348;
    QTest::newRow("zero over zero off the page")
        << 5 << QByteArray("0") << 0.0
        << "The gauge of silo 5 cannot be drawn from its Capacity '0': Invalid floating point "
           "operation" + fix
        << 215;
    // 1e10 / 1e-300 is about 1e310, more than a double can hold.
    QTest::newRow("beyond the integer range")
        << 2 << QByteArray("1e-300") << 1e10
        << "The gauge of silo 2 cannot be drawn from its Capacity '1e-300': Invalid floating "
           "point operation" + fix
        << 348;
}

void TestViewSilos::showLevelFailures() {
    QFETCH(int, silo);
    QFETCH(QByteArray, capacity);
    QFETCH(double, weight);
    QFETCH(QString, message);
    QFETCH(int, fillLine);
    // Draws a half-full bar at the silo's position while the capacity is still 1000. It must come
    // before the next line, since for silos 1 and 2 the same capacity is about to be spoiled.
    f.window->ShowLevel(SiloPosition(silo), 500);
    f.program->AppSettings.Silo(silo).Capacity = capacity.toStdString();
    try {
        f.window->ShowLevel(silo, weight);
        QFAIL("no failure");
    } catch (const Exception& e) {
        QCOMPARE(QString::fromLatin1(e.what()), message);
    }
    // On its page the gauge is emptied, not left at an old level.
    QVERIFY(levelMismatch(f.grab(), SiloPosition(silo), fillLine).isEmpty());
}

// The setting decides whether polling is stopped and logging switched off; hiding, clearing and
// leaving both pages happen either way.
void TestViewSilos::closeHidesAndStops_data() {
    QTest::addColumn<bool>("keepMonitoring");
    QTest::newRow("as the original") << false;
    // "Keep monitoring while the silo window is closed": polling and logging go on.
    QTest::newRow("keep monitoring") << true;
}

void TestViewSilos::closeHidesAndStops() {
    QFETCH(bool, keepMonitoring);
    TfmViewSilos& w = *f.window;
    SiteMonitor monitor(*f.program);
    w.attach(monitor);
    w.keepMonitoring = [keepMonitoring] { return keepMonitoring; };
    int stops = 0;
    // Wraps the handler in place: stop holds a copy taken before the assignment, so calling it
    // runs the earlier handler and not this one again. The checks inside show the order, with
    // pages left and boxes emptied before polling stops.
    w.stopPolling = [&, stop = w.stopPolling] {
        ++stops;
        QVERIFY(!f.program->ShowingSilos1to4 && !f.program->ShowingSilos5to8);
        QVERIFY(w.EBWeight4->text().isEmpty());
        stop();
    };
    // Both timers are switched on by hand so that it can be seen which of them closing turns off.
    monitor.tmLogging->setEnabled(true);
    monitor.tmScale->setEnabled(true);
    w.EBWeight4->setText(QStringLiteral("250"));
    // A QPointer becomes null when its object is deleted, so it can tell a hidden window from a
    // destroyed one.
    QPointer<TfmViewSilos> alive(&w);
    QVERIFY(w.close());
    QApplication::processEvents();
    QVERIFY(alive);
    QVERIFY(w.isHidden());
    QCOMPARE(stops, keepMonitoring ? 0 : 1);
    QVERIFY(!f.program->ShowingSilos1to4 && !f.program->ShowingSilos5to8);
    for (int silo = 1; silo <= 8; ++silo) {
        QVERIFY(!SiloOnShownPage(*f.program, silo));
    }
    QVERIFY(w.EBWeight4->text().isEmpty());
    QCOMPARE(monitor.tmLogging->Enabled(), keepMonitoring);
    QVERIFY(monitor.tmScale->Enabled()); // the poll timer keeps running
    // grab renders the widget anew, so the emptied gauge can be checked although the window is
    // hidden.
    QVERIFY(levelMismatch(f.grab(), 4, LevelWindowBottom).isEmpty());
    // Shown again, it is on silos 1 to 4.
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(f.program->ShowingSilos1to4);
    QCOMPARE(w.windowTitle(), QStringLiteral("SILOS 1 to 4"));
}

QTEST_MAIN(TestViewSilos)
#include "tst_view_silos.moc"
