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

#include <memory>

namespace {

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
    while (!answer.contains('\n') && socket.waitForReadyRead(timeout_ms))
        answer += socket.readAll();
    socket.disconnectFromServer();
    return answer == ACK;
}

void accept(QLocalServer* server, const std::function<void(const QStringList&)>& on_files, qint64 max_bytes)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, server, [server, guard, buffer, on_files, max_bytes] {
            if (!guard)
                return;
            *buffer += guard->readAll();
            if (buffer->size() > max_bytes) {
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
            if (!paths.isEmpty() && on_files)
                QMetaObject::invokeMethod(server, [on_files, paths] { on_files(paths); }, Qt::QueuedConnection);
        });
    }
}

QObject* listen(const QString& name, const std::function<void(const QStringList&)>& on_files, qint64 max_bytes,
                QObject* parent, QString* error)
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
    QLocalServer* s = server.get();
    QObject::connect(s, &QLocalServer::newConnection, s, [s, on_files, max_bytes] { accept(s, on_files, max_bytes); });
    return server.release();
}

} // namespace

TESSARY_MODULE_EXPORT const TessaryHandoffTable* tessary_handoff()
{
    static const TessaryHandoffTable table{TESSARY_HANDOFF_ABI, hand_off, listen};
    return &table;
}
