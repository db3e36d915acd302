// The hand-over socket is open to every program the user runs: what arrives on it is bounded in
// connections, bytes, paths and time, and a normal hand-over still goes through.
#include "support/qt_printers.h"
#include "tessary/ui/shell/instance_handoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

using namespace tessary::ui;

namespace {

/// Runs what a later start would do on another thread while this one serves the listener.
template <typename F>
auto from_other_process(F work)
{
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return done.get();
}

QByteArray message(const QStringList& paths)
{
    return QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n';
}

QStringList paths(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("/home/user/受付/%1.eml").arg(i);
    return out;
}

/// Sends bytes as a raw client and tells whether the listener answered "ok".
bool send_raw(const QString& name, const QByteArray& bytes)
{
    QLocalSocket s;
    s.connectToServer(name);
    if (!s.waitForConnected(2000))
        return false;
    s.write(bytes);
    s.waitForBytesWritten(5000);
    QByteArray answer;
    while (s.state() == QLocalSocket::ConnectedState && !answer.contains('\n') && s.waitForReadyRead(3000))
        answer += s.readAll();
    answer += s.readAll();
    return answer == "ok\n";
}

TEST(HandoffLimits, MessagesPastTheirBoundsAreRefusedAndANormalOneGoesThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QDir(dir.path()).filePath(QStringLiteral("handoff.socket"));
    QList<QStringList> received;
    HandoffServer server(name, [&](const QStringList& p) { received << p; });
    ASSERT_TRUE(server.listening());
    const HandoffLimits limits;

    const QByteArray padded_path = "\"" + QByteArray(limits.max_message_bytes, 'a') + "\"";
    const struct
    {
        const char* label;
        QByteArray bytes;
        bool taken;
    } cases[] = {
        {"1,000 paths", message(paths(1000)), true},
        {"1,001 paths", message(paths(1001)), false},
        {"one path over 1 MB", "[" + padded_path + "]\n", false},
        {"1 MB without a line end", QByteArray(limits.max_message_bytes + 10, '['), false},
        {"a single path", message({QStringLiteral("/tmp/a.eml")}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        received.clear();
        EXPECT_EQ(from_other_process([&] { return send_raw(name, c.bytes); }), c.taken);
        QTest::qWait(20);
        EXPECT_EQ(received.size(), c.taken ? 1 : 0);
    }

    // The sending side does not even try what would be refused: that start opens its own window.
    received.clear();
    EXPECT_FALSE(from_other_process([&] { return hand_off_files(paths(1001), name, 3000); }));
    const QStringList two = {QStringLiteral("/tmp/見積書 (1).pdf"), QStringLiteral("/tmp/b.msg")};
    EXPECT_TRUE(from_other_process([&] { return hand_off_files(two, name, 3000); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 2000));
    EXPECT_EQ(received.value(0), two);
}

TEST(HandoffLimits, SilentConnectionsAreCappedAndDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QDir(dir.path()).filePath(QStringLiteral("handoff.socket"));
    HandoffLimits limits;
    limits.idle_ms = 1500;
    limits.message_ms = 3000;
    QList<QStringList> received;
    HandoffServer server(name, [&](const QStringList& p) { received << p; }, nullptr, limits);
    ASSERT_TRUE(server.listening());

    // Eight silent connections hold every place; the ninth is closed at once, and the eight go
    // once they have sent nothing for the idle time. One that trickles a byte at a time is
    // dropped when its message is not complete in time.
    struct Outcome
    {
        bool ninth_closed_at_once = false;
        int silent_dropped = 0;
        qint64 silent_after_ms = 0;
        bool trickle_dropped = false;
        qint64 trickle_after_ms = 0;
    };
    const Outcome o = from_other_process([&] {
        Outcome out;
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < limits.max_connections; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            silent.back()->connectToServer(name);
            silent.back()->waitForConnected(2000);
        }
        QThread::msleep(200); // the listener has taken the eight
        QLocalSocket ninth;
        ninth.connectToServer(name);
        ninth.waitForConnected(2000);
        out.ninth_closed_at_once = ninth.state() != QLocalSocket::ConnectedState || ninth.waitForDisconnected(1000);
        for (auto& s : silent)
            if (s->state() != QLocalSocket::ConnectedState || s->waitForDisconnected(5000))
                ++out.silent_dropped;
        out.silent_after_ms = timer.elapsed();

        QLocalSocket trickle;
        trickle.connectToServer(name);
        trickle.waitForConnected(2000);
        timer.restart();
        trickle.write("[");
        while (trickle.state() == QLocalSocket::ConnectedState && timer.elapsed() < 8000) {
            trickle.write("\"");
            trickle.waitForBytesWritten(500);
            if (trickle.waitForDisconnected(500))
                break;
        }
        out.trickle_dropped = trickle.state() != QLocalSocket::ConnectedState;
        out.trickle_after_ms = timer.elapsed();
        return out;
    });
    EXPECT_TRUE(o.ninth_closed_at_once);
    EXPECT_EQ(o.silent_dropped, limits.max_connections);
    EXPECT_GE(o.silent_after_ms, limits.idle_ms - 100);
    EXPECT_TRUE(o.trickle_dropped);
    EXPECT_GE(o.trickle_after_ms, limits.message_ms - 100);
    EXPECT_LT(o.trickle_after_ms, 7000);

    // Places are free again: a start hands its files over.
    EXPECT_TRUE(from_other_process([&] { return hand_off_files({QStringLiteral("/tmp/a.eml")}, name, 3000); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 2000));
}

} // namespace
