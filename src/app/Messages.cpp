// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Messages.h"

#include <QEventLoop>
#include <QMessageBox>

namespace kestrune {

void ShowOwnerlessMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
  box.setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
  box.show();
  loop.exec();
}

}  // namespace kestrune
