// One QApplication for every test binary; offscreen so widget tests need no display.
#include "tessary/core/logging.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tessary::platform::pin_local_time_zone();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                       : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    tessary::logging::setup_console_logging();
    QApplication app(argc, argv);
    // Window places and other per-user settings stay inside this run.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    const int code = RUN_ALL_TESTS();
    tessary::db::close_kept_connections();
    return code;
}
