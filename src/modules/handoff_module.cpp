// The quorin-inbox-handoff module: a later start's files passed to the running window over a
// per-user local socket, behind the table of tessary/ui/shell/instance_handoff_abi.h. Only the
// table's entry is exported.
#include "module_export.h"
#include "tessary/ui/shell/instance_handoff_abi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// One line each way: the paths as a JSON array of texts, then the answer "ok".
const QByteArray ACK = QByteArrayLiteral("ok\n");

/// The paths of one message; none when it is not a JSON array or holds more than max_paths
/// entries (`refused` then says so).
QStringList paths_from(const QByteArray& line, int max_paths, bool* refused)
{
    QStringList paths;
    const QJsonArray array = QJsonDocument::fromJson(line).array();
    if (array.size() > max_paths) {
        *refused = true;
        return paths;
    }
    for (const QJsonValue& v : array)
        if (v.isString() && !v.toString().isEmpty())
            paths << v.toString();
    return paths;
}

bool hand_off(const QStringList& paths, const QString& name, int timeout_ms)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(QByteArray(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n'));
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= ACK.size() && socket.waitForReadyRead(timeout_ms))
        answer += socket.read(ACK.size() + 1 - answer.size());
    socket.disconnectFromServer();
    return answer == ACK;
}

/// What one listener holds across its connections.
struct Listener
{
    TessaryHandoffLimits limits;
    std::function<void(const QStringList&)> on_files;
    int connections = 0;
    /// Paths received and not yet handed on: a window busy with a dialog does not pile them up.
    qsizetype waiting_paths = 0;
};

void serve(QLocalServer* server, const std::shared_ptr<Listener>& state, QLocalSocket* socket)
{
    ++state->connections;
    QObject::connect(socket, &QObject::destroyed, server, [state] { --state->connections; });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Read no more than one message ahead of this handler, however fast the other side writes.
    socket->setReadBufferSize(state->limits.max_message_bytes + 1);

    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(state->limits.idle_ms);
    auto* whole = new QTimer(socket);
    whole->setSingleShot(true);
    whole->setInterval(state->limits.message_ms);
    QPointer<QLocalSocket> guard(socket);
    const auto drop = [guard] {
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
    };
    QObject::connect(idle, &QTimer::timeout, socket, drop);
    QObject::connect(whole, &QTimer::timeout, socket, drop);
    idle->start();
    whole->start();

    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [server, state, guard, buffer, idle, whole, drop] {
        if (!guard || !whole->isActive())
            return;
        *buffer += guard->read(state->limits.max_message_bytes + 1 - buffer->size());
        idle->start();
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0) {
            if (buffer->size() > state->limits.max_message_bytes)
                drop();
            return;
        }
        bool refused = false;
        const QStringList paths = paths_from(buffer->left(end), state->limits.max_paths, &refused);
        buffer->clear();
        if (refused || state->waiting_paths + paths.size() > state->limits.max_paths) {
            drop();
            return;
        }
        whole->stop();
        guard->write(ACK);
        guard->flush();
        guard->disconnectFromServer();
        // After this handler: opening the files may show message boxes with their own loops.
        if (!paths.isEmpty() && state->on_files) {
            state->waiting_paths += paths.size();
            QMetaObject::invokeMethod(
                server,
                [state, paths] {
                    state->waiting_paths -= paths.size();
                    state->on_files(paths);
                },
                Qt::QueuedConnection);
        }
    });
}

void accept(QLocalServer* server, const std::shared_ptr<Listener>& state)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (state->connections >= state->limits.max_connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(server, state, socket);
    }
}

QObject* listen(const QString& name, const std::function<void(const QStringList&)>& on_files,
                const TessaryHandoffLimits& limits, QObject* parent, QString* error)
{
    // Ask before listening: with access options set, listen() replaces an existing name instead
    // of failing, which would take it from a program that is running.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return nullptr;
        }
    }
    auto server = std::make_unique<QLocalServer>(parent);
    // Only this user may connect (the socket file's mode; the pipe's access list on Windows).
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answers: a name left by a program that ended abruptly, or none.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        if (error)
            *error = server->errorString();
        return nullptr;
    }
    server->setMaxPendingConnections(limits.max_connections);
    auto state = std::make_shared<Listener>(Listener{limits, on_files});
    QLocalServer* s = server.get();
    QObject::connect(s, &QLocalServer::newConnection, s, [s, state] { accept(s, state); });
    return server.release();
}

} // namespace

TESSARY_MODULE_EXPORT const TessaryHandoffTable* tessary_handoff()
{
    static const TessaryHandoffTable table{TESSARY_HANDOFF_ABI, hand_off, listen};
    return &table;
}
