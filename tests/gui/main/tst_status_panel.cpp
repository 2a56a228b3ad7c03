// The main window's status area beside its menu: every access key of the area's buttons is
// its own, so none of them takes a key from "&View Silos", "&Log", "&Reports", "&Setup" or
// "E&xit".
#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"

#include "support/TestProgram.h"

#include <QAbstractButton>
#include <QTest>

using namespace granolux;

class tst_StatusPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accessKeysAreDistinct();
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

QTEST_MAIN(tst_StatusPanel)
#include "tst_status_panel.moc"
