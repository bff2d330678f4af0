// The program's --screenshot option, run as a user runs it: the picture goes
// where the path names it from the folder the command ran in (the program
// changes to its own folder as it starts), and the message names the file it
// wrote.
#include "TempDir.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(Screenshot, APathIsTakenFromTheFolderTheCommandRanIn) {
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/djvorlanpellix");
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  TempDir dir;
  const QString here = QString::fromStdString(dir.path().string());
  std::filesystem::create_directory(dir.path() / "pics");
  // A clean user of its own, without a display or a sound card.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    std::filesystem::create_directory(dir.path() / name);
    env.insert(QString::fromLatin1(name), here + QLatin1Char('/') + QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("AUTOMATION_REGISTRY_FILE"), here + QStringLiteral("/registry.ini"));
  env.remove(QStringLiteral("DJVP_SCREENSHOT_SONGS"));
  env.remove(QStringLiteral("DJVP_SCREENSHOT_TAGS"));

  QProcess run;
  run.setProcessEnvironment(env);
  run.setWorkingDirectory(here);
  run.start(program, {QStringLiteral("--screenshot"), QStringLiteral("pics/window.png")});
  ASSERT_TRUE(run.waitForFinished(60000)) << "the program ended";
  const QString printed = QString::fromLocal8Bit(run.readAllStandardError());
  EXPECT_EQ(run.exitCode(), 0) << printed.toStdString();

  const QString wrote = here + QStringLiteral("/pics/window.png");
  EXPECT_FALSE(QImage(wrote).isNull()) << "a picture where the command ran";
  EXPECT_TRUE(printed.contains(QStringLiteral("saved ") + wrote + QLatin1Char('\n'))) << printed.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/pics")))
      << "nothing in the program's own folder";
}

}  // namespace
