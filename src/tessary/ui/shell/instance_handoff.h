#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessary::ui {

/// Hands files to the program the same user already runs on this PC. True when it took them
/// (it answered within timeout_ms); false when none runs, it did not answer, or the handoff
/// module does not load, and this start then opens its own window with the files.
bool hand_off_files(const QStringList& paths, const QString& server_name, int timeout_ms = 3000);

/// Listens, while it lives, for the files of later starts and passes them on. Only one program
/// per user listens: a later one without files finds the name taken and runs on without it
/// (several windows stay allowed). A name left behind by a program that ended abruptly is
/// taken over. Without the handoff module it does not listen, and says why in the log.
class HandoffServer : public QObject
{
    Q_OBJECT
public:
    HandoffServer(const QString& server_name, std::function<void(const QStringList&)> on_files,
                  QObject* parent = nullptr);
    ~HandoffServer() override;
    bool listening() const;

    /// Largest message accepted: a list of paths, not a payload.
    static constexpr qint64 MAX_MESSAGE_BYTES = 1 << 20;

private:
    QObject* m_listener = nullptr;
};

} // namespace tessary::ui
