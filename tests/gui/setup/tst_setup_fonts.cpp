// The Setup screen drawn with only the fonts the package depends on (fontconfig restricted to
// the Liberation and DejaVu folders): every label, check box and radio button shows its text
// whole, neither cut by its box nor running into the field beside it. Drawn with DejaVu alone
// (a machine without fonts-liberation) the same check finds the cut labels, which shows that
// the dependency is what keeps them whole.
#include "gui/setup/Setup.h"
#include "support/TestProgram.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace granolux;

namespace {

constexpr const char* FontDirsVariable = "GRANOLUX_TEST_FONT_DIRS";
const QString LiberationDir = QStringLiteral("/usr/share/fonts/truetype/liberation");
const QString DejaVuDir = QStringLiteral("/usr/share/fonts/truetype/dejavu");

QString withoutMnemonic(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// Each control whose text does not show whole, with why.
QStringList cutTexts(QWidget& form) {
    QStringList cut;
    const auto widgets = form.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(&form) || !w->parentWidget()) {
            continue;
        }
        QString text;
        int need = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = withoutMnemonic(label->text());
            need = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = withoutMnemonic(button->text());
            need = button->sizeHint().width();
        } else {
            continue;
        }
        if (text.isEmpty() || text.contains(QLatin1Char('\n'))) {
            continue;
        }
        QRect drawn = w->geometry();
        drawn.setWidth(std::max(drawn.width(), need));
        if (need > w->width()) {
            cut << QStringLiteral("'%1' needs %2 pixels, has %3").arg(text).arg(need).arg(w->width());
            continue;
        }
        if (!w->parentWidget()->contentsRect().contains(drawn)) {
            cut << QStringLiteral("'%1' runs past its box (%2,%3 %4x%5 in %6x%7)").arg(text).arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height()).arg(w->parentWidget()->contentsRect().width()).arg(w->parentWidget()->contentsRect().height());
            continue;
        }
        for (QObject* o : w->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(o);
            if (sibling && sibling != w && sibling->isVisibleTo(&form) &&
                !qobject_cast<QLabel*>(sibling) && sibling->geometry().intersects(drawn)) {
                cut << QStringLiteral("'%1' runs into %2").arg(text, sibling->objectName());
            }
        }
    }
    return cut;
}

} // namespace

class TestSetupFonts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void labelsWhole_data();
    void labelsWhole();
    void withoutLiberationLabelsAreCut();
};

void TestSetupFonts::labelsWhole_data() {
    QTest::addColumn<int>("screenWidth");
    QTest::addColumn<int>("screenHeight");
    // The factors the form is drawn at on common screens.
    for (const QSize size : {QSize(640, 480), QSize(800, 600), QSize(1024, 768), QSize(1280, 800),
                             QSize(1280, 1024), QSize(1920, 1080)}) {
        QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())))
            << size.width() << size.height();
    }
}

void TestSetupFonts::labelsWhole() {
    QFETCH(int, screenWidth);
    QFETCH(int, screenHeight);
    test::TestProgram program;
    TfmSetup form(program.context, [] {}, nullptr, screenWidth, screenHeight);
    // Not shown: the test platform's small screen would shrink the window below its size.
    if (!qEnvironmentVariableIsSet(FontDirsVariable)) {
        // The restriction works: the forms' face is the one the package depends on.
        QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("Liberation Sans"));
    }
    const QStringList cut = cutTexts(form);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestSetupFonts::withoutLiberationLabelsAreCut() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(FontDirsVariable, DejaVuDir);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"labelsWhole:1024x768"});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains("'Scale Update Rate (Sec)'"), qPrintable(output));
}

// The font configuration is made before the application, which reads it once.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    QStringList folders = qEnvironmentVariableIsSet(FontDirsVariable)
                              ? qEnvironmentVariable(FontDirsVariable).split(QLatin1Char(':'))
                              : QStringList{LiberationDir, DejaVuDir};
    QString config = QStringLiteral("<?xml version=\"1.0\"?>\n"
                                    "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    for (const QString& folder : folders) {
        config += QStringLiteral("  <dir>%1</dir>\n").arg(folder);
    }
    config += QStringLiteral("  <cachedir>%1/cache</cachedir>\n</fontconfig>\n").arg(dir.path());
    const QString path = dir.filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        return 1;
    }
    file.close();
    qputenv("FONTCONFIG_FILE", path.toLocal8Bit());
    QApplication app(argc, argv);
    TestSetupFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setup_fonts.moc"
