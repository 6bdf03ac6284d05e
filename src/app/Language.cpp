// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Language.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/DialogUnits.h"

namespace kestrune {
namespace {

bool Install(QCoreApplication& app, const QString& file, const QString& folder) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(file, folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

}  // namespace

bool UseLanguage(QApplication& app, Language language) {
  SetMessageLanguage(language);
  // The default font would draw the Chinese glyphs from a fallback font taller
  // than its lines, and Qt's own dialogs would cut them off.
  const int points = QApplication::font().pointSize();
  QApplication::setFont(DialogFont(QApplication::font(), points > 0 ? points : 9));
  if (language == Language::English) {
    return Install(app, QStringLiteral("kestrune_en"), QStringLiteral(":/kestrune/translations"));
  }
  const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool loaded = Install(app, QStringLiteral("qtbase_zh_CN"), qtFolder);
  loaded = Install(app, QStringLiteral("qtwebengine_zh_CN"), qtFolder) && loaded;
  return loaded;
}

}  // namespace kestrune
