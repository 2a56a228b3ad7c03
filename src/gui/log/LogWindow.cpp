/*
 * Sets up a fixed-size window around one grid. The constructor styles the grid first and binds it
 * to the caller's data source through FormCreate as its last step, so exec() can follow at once;
 * done() is the way out.
 */
#include "gui/log/LogWindow.h"

#include "platform/base/FormFont.h"

#include <QVBoxLayout>

namespace granolux {

TfmLog::TfmLog(ExceptionBox box, QWidget* owner, TDataSource* dataSource)
    : QDialog(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint),
      DBGrid1(new TDBGrid(std::move(box), this)) {
    setObjectName("fmLog");
    setWindowTitle(QStringLiteral("Granolux - Log"));
    QFont font;
    font.setFamilies(FormFontFamilies());
    font.setPointSize(8);
    setFont(font);
    setFixedSize(278, 273); // fixed border: the client area cannot be resized
    move(197, 114);
    setSizeGripEnabled(false);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setTitleFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBGrid1);
    DBGrid1->setFocus();
    FormCreate(dataSource);
}

void TfmLog::FormCreate(TDataSource* dataSource) {
    DBGrid1->setDataSource(dataSource);
}

void TfmLog::done(int result) {
    // QDialog::done hides the window and ends exec(), so the edit is finished first. Escape and
    // the close button come through here as well, by way of reject().
    DBGrid1->finishEditing();
    QDialog::done(result);
}

} // namespace granolux
