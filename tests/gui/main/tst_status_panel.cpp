// The main window's status area beside its menu: every access key of the area's buttons is
// its own, so none of them takes a key from "&View Silos", "&Log", "&Reports", "&Setup" or
// "E&xit"; the web view's row shows only what it is told.
#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"

#include "support/TestProgram.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using namespace granolux;

class tst_StatusPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accessKeysAreDistinct();
    void webViewRowOnlyWhenTold();
};

namespace {

QChar accessKey(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
}

} // namespace

void tst_StatusPanel::accessKeysAreDistinct() {
    test::TestProgram program;
    TfmMain window(program.context);
    QMap<QChar, QString> taken;
    for (QAction* a : window.MainMenu1->actions()) {
        taken.insert(accessKey(a->text()), a->text());
    }
    const auto buttons = window.StatusPanel1->findChildren<QAbstractButton*>();
    QVERIFY(!buttons.isEmpty());
    for (const QAbstractButton* b : buttons) {
        const QChar key = accessKey(b->text());
        if (key.isNull()) {
            continue;
        }
        QVERIFY2(!taken.contains(key),
                 qPrintable(b->text() + QStringLiteral(" shares its key with ") + taken.value(key)));
        taken.insert(key, b->text());
    }
}

void tst_StatusPanel::webViewRowOnlyWhenTold() {
    StatusPanel panel;
    panel.show();
    QVERIFY(!panel.laWeb->isVisible()); // off: nothing about it
    panel.setWebView("web view not started: no web user is set");
    QVERIFY(panel.laWeb->isVisible());
    QCOMPARE(panel.laWeb->text(), QStringLiteral("web view not started: no web user is set"));
    QCOMPARE(panel.laWeb->accessibleName(), QStringLiteral("Web view"));
    panel.setWebView("");
    QVERIFY(!panel.laWeb->isVisible());
}

QTEST_MAIN(tst_StatusPanel)
#include "tst_status_panel.moc"
