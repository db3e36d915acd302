#include "tessary/ui/shell/instance_handoff.h"

#include "tessary/core/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <memory>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcHandoff, "tessary.ui.handoff")

// One line each way: the paths as a JSON array of texts, then the answer "ok".
const QByteArray ACK = QByteArrayLiteral("ok\n");

QStringList paths_from(const QByteArray& line)
{
    QStringList paths;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    for (const QJsonValue& v : doc.array())
        if (v.isString() && !v.toString().isEmpty())
            paths << v.toString();
    return paths;
}
} // namespace

bool hand_off_files(const QStringList& paths, const QString& server_name, int timeout_ms)
{
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(QByteArray(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n'));
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeout_ms))
        answer += socket.readAll();
    socket.disconnectFromServer();
    return answer == ACK;
}

HandoffServer::HandoffServer(const QString& server_name, std::function<void(const QStringList&)> on_files,
                             QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_onFiles(std::move(on_files))
{
    // Only this user may connect (the socket file's mode; the pipe's access list on Windows).
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Ask before listening: with access options set, listen() replaces an existing name instead
    // of failing, which would take it from a program that is running.
    {
        QLocalSocket probe;
        probe.connectToServer(server_name);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return;
        }
    }
    // Nobody answers: a name left by a program that ended abruptly, or none.
    QLocalServer::removeServer(server_name);
    if (!m_server->listen(server_name)) {
        logging::warning(lcHandoff(), QStringLiteral("受け渡し用の接続を開けません: %1").arg(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &HandoffServer::accept);
}

HandoffServer::~HandoffServer() = default;

bool HandoffServer::listening() const
{
    return m_server->isListening();
}

void HandoffServer::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, guard, buffer] {
            if (!guard)
                return;
            *buffer += guard->readAll();
            if (buffer->size() > MAX_MESSAGE_BYTES) {
                guard->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            const QStringList paths = paths_from(buffer->left(end));
            guard->write(ACK);
            guard->flush();
            guard->disconnectFromServer();
            // After this handler: opening the files may show message boxes with their own loops.
            if (!paths.isEmpty() && m_onFiles)
                QMetaObject::invokeMethod(this, [this, paths] { m_onFiles(paths); }, Qt::QueuedConnection);
        });
    }
}

} // namespace tessary::ui
