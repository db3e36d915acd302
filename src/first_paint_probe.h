#pragma once

// Start-up timing (bench/compare_startup.sh): with TESSARY_EXIT_ON_FIRST_PAINT set, the process
// ends right after its first window has been painted, so the time from start to exit is the time
// to the first shown window. The benchmark's minimal peer program uses the very same probe.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace tessary {

class FirstPaintProbe : public QObject
{
public:
    static void install_if_asked(QCoreApplication& app)
    {
        if (qEnvironmentVariableIsSet("TESSARY_EXIT_ON_FIRST_PAINT"))
            app.installEventFilter(new FirstPaintProbe(&app));
    }

protected:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            // Once this paint has been delivered: no teardown counted, on either side.
            QTimer::singleShot(0, [] {
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace tessary
