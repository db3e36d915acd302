#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessary::ui {

/// Bounds of the hand-over: a few starts at once, and a list of paths, not a payload.
struct HandoffLimits
{
    int max_connections = 8;
    qint64 max_message_bytes = 1 << 20;
    int max_paths = 1000;
    /// A connection that sends nothing for this long is dropped, and one that has not sent its
    /// whole message by message_ms; a start hands over its list in milliseconds.
    int idle_ms = 5000;
    int message_ms = 10000;
};

/// Hands files to the program the same user already runs on this PC. True when it took them
/// (it answered within timeout_ms); false when none runs, it did not answer, or the handoff
/// module does not load, and this start then opens its own window with the files. A list past
/// the limits is not sent: the start opens its own window with it.
bool hand_off_files(const QStringList& paths, const QString& server_name, int timeout_ms = 3000,
                    const HandoffLimits& limits = {});

/// Listens, while it lives, for the files of later starts and passes them on. Only one program
/// per user listens: a later one without files finds the name taken and runs on without it
/// (several windows stay allowed). A name left behind by a program that ended abruptly is
/// taken over. Without the handoff module it does not listen, and says why in the log.
class HandoffServer : public QObject
{
    Q_OBJECT
public:
    HandoffServer(const QString& server_name, std::function<void(const QStringList&)> on_files,
                  QObject* parent = nullptr, const HandoffLimits& limits = {});
    ~HandoffServer() override;
    bool listening() const;

    /// Largest message accepted.
    static constexpr qint64 MAX_MESSAGE_BYTES = HandoffLimits{}.max_message_bytes;

private:
    QObject* m_listener = nullptr;
};

} // namespace tessary::ui
