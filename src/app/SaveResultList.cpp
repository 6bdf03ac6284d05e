// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SaveResultList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "export/SavedList.h"
#include "platform/Language.h"

namespace kestrune {

std::tm CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

QString ProposedFileName(ListId list, const std::tm& date) {
  if (MessageLanguage() == Language::Chinese) {
    return QString::fromStdString(DefaultSaveFileName(list, date));
  }
  // The English window names the list as its button does, and the date in
  // ISO order.
  return QStringLiteral("%1 %2-%3-%4.txt")
      .arg(list == ListId::Unregistered ? QStringLiteral("Free names")
                                        : QStringLiteral("Registered names"))
      .arg(date.tm_year + 1900)
      .arg(date.tm_mon + 1, 2, 10, QLatin1Char('0'))
      .arg(date.tm_mday, 2, 10, QLatin1Char('0'));
}

QFileDialog* SaveResultList(const ResultLists& lists, ListId list, const LocalClock& clock,
                            QWidget* parent) {
  // Rows recorded after this moment are not saved.
  std::string bytes = FormatSavedList(lists, list);

  const QString proposed = QDir::currentPath() + QLatin1Char('/') + ProposedFileName(list, clock());

  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Non-modal so the window (and a running search's lists) stays usable; the
  // dialog of our own, not the desktop's, so it behaves the same everywhere.
  dialog->setWindowModality(Qt::NonModal);
  dialog->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(
      QCoreApplication::translate("kestrune::SaveResultList", "文本文件 (*.txt)"));
  dialog->setDirectory(QDir::currentPath());
  dialog->selectFile(proposed);

  // Runs once the dialog has closed, so a failure box never sits over it.
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, bytes = std::move(bytes)] {
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return;
    const SaveOutcome outcome =
        WriteNewFile(QFile::encodeName(chosen.first()).toStdString(), bytes);
    if (outcome.ok) return;
    ShowOwnerlessMessage(QString::fromStdString(outcome.message));
  });
  dialog->show();
  return dialog;
}

}  // namespace kestrune
