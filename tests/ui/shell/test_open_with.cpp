// "Open with": files given at start wait for the sign-in, then go to the home screen as a drop
// would; a later start hands its files to the running window through the per-user socket.
#include "ui/home/inbox_fixture.h"

#include "tessary/intake/mail_models.h"
#include "tessary/ui/shell/instance_handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>

#include <future>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Tests that files given at start-up wait until a user signs in and then open the new-incident
// dialog as a dropped file would, and that a second start hands its files to the running window
// over a local socket. The fixture copies a corpus mail into the test's directory and runs
// hand_off_files on a worker thread while the test thread keeps processing Qt events, since a
// server living on the test thread only accepts and reads connections while events are processed.
// Each test builds its own HandoffServer on a socket path inside its own directory.
class OpenWithTest : public test::InboxFixture
{
protected:
    // Copies the base64-PDF sample mail to given/request.eml and returns that path; QFile::copy
    // refuses to overwrite, so a second call in one test records a failure.
    QString mail()
    {
        const QString target = path(QStringLiteral("given/request.eml"));
        // QFile::copy does not create missing folders, so the given folder is made first.
        QDir().mkpath(QFileInfo(target).absolutePath());
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESSARY_CORPUS_DIR "/eml/attach-pdf-base64.eml"), target));
        return target;
    }
    // The name is a path inside the per-test directory, so listeners of different tests never
    // share a name.
    QString socket_name() const { return path(QStringLiteral("handoff.socket")); }

    /// Sends from another thread, as a second process would, while this one serves events.
    bool hand_off(const QStringList& files)
    {
        // Capturing by reference is sound because the future is always waited on before this
        // method returns.
        auto sent = std::async(std::launch::async, [&] { return hand_off_files(files, socket_name(), 5000); });
        // Blocking on get() alone would keep the server on this thread from accepting, and the
        // sender would wait out its 5000 ms; polling with processEvents lets both sides progress.
        while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        // One more pass handles events posted as the sender finished, so the server's callback can
        // run before the caller checks the result.
        QCoreApplication::processEvents();
        return sent.get();
    }
};

TEST_F(OpenWithTest, FilesGivenAtStartWaitForTheSignInThenOpenTheNewIncidentDialog)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    const QString eml = mail();
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter, default_screen_factories());
    // Before any sign-in open_files only queues the path, which waiting_files exposes.
    m_app->open_files({eml});
    EXPECT_EQ(m_app->waiting_files(), QStringList{eml});
    EXPECT_EQ(dialog(), nullptr) << "nothing before the sign-in";

    // Signs in the first active user of the fixture's configuration; first() needs at least one
    // such user to exist.
    m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
    m_app->show();
    // Processing events after show delivers the queued files, leaving the queue empty and the
    // dialog holding the parsed mail.
    QApplication::processEvents();
    EXPECT_TRUE(m_app->waiting_files().isEmpty());
    NewIncidentDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->mail_result(), nullptr);
    EXPECT_EQ(d->mail_result()->source_path, eml);
    // Cancelling closes the dialog so no open dialog remains when the fixture is torn down.
    d->cancel();
}

TEST_F(OpenWithTest, ALaterStartHandsItsFilesToTheRunningWindowWithTheDropsFiltering)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    open_app();
    // The callback feeds handed-off paths into the same open_files the start-up path uses, so the
    // drop filtering applies to them too.
    HandoffServer server(socket_name(), [this](const QStringList& paths) { m_app->open_files(paths); });
    ASSERT_TRUE(server.listening());

    const QString eml = mail();
    // An .exe is expected to be rejected by the filter: named in exactly one warning and absent
    // from the dialog.
    const QString exe = write_file(QStringLiteral("given/tool.exe"), "MZ");
    EXPECT_TRUE(hand_off({eml, exe}));
    // qWaitFor keeps the event loop running until the dialog exists or 5 s pass.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog() != nullptr; }, 5000));
    // The dangerous file is named and left out, as on a drop.
    const auto warnings = m_prompter.calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("tool.exe"))) << warnings[0].text.toStdString();
    EXPECT_EQ(dialog()->mail_result()->source_path, eml);
    // The mail became the dialog's mail result and the executable was filtered, so no extra files
    // remain.
    EXPECT_TRUE(dialog()->drop_files().isEmpty());
    dialog()->cancel();
}

TEST_F(OpenWithTest, OneListenerPerUserAStaleNameIsTakenOverAndNoListenerMeansOwnWindow)
{
    // Nobody listens: the start opens its own window.
    EXPECT_FALSE(hand_off_files({path(QStringLiteral("a.eml"))}, socket_name(), 500));

    // A name left by a program that ended abruptly.
    {
        // An ordinary file left at the socket path; the first server must still listen, taking the
        // name over.
        QFile stale(socket_name());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    QStringList received;
    HandoffServer first(socket_name(), [&](const QStringList& p) { received << p; });
    EXPECT_TRUE(first.listening());
    // A further window (started without files) runs on without the name.
    HandoffServer second(socket_name(), [](const QStringList&) { ADD_FAILURE() << "second listener"; });
    EXPECT_FALSE(second.listening());

    // A non-ASCII name with spaces and parentheses checks that paths arrive unchanged and in
    // order; the files need not exist because the callback only collects paths.
    const QStringList files = {path(QStringLiteral("見積書 (1).pdf")), path(QStringLiteral("b.msg"))};
    EXPECT_TRUE(hand_off(files));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
    EXPECT_EQ(received, files);
}

TEST_F(OpenWithTest, AnOversizedOrMalformedMessageIsDropped)
{
    QStringList received;
    HandoffServer server(socket_name(), [&](const QStringList& p) { received << p; });
    ASSERT_TRUE(server.listening());
    auto sent = std::async(std::launch::async, [&] {
        QLocalSocket s;
        s.connectToServer(socket_name());
        if (!s.waitForConnected(2000))
            return false;
        // A line that is not JSON; waiting for a reply gives the server time to read and discard
        // it before the next connection.
        s.write("not json\n");
        s.waitForBytesWritten(2000);
        s.waitForReadyRead(2000);
        QLocalSocket big;
        big.connectToServer(socket_name());
        big.waitForConnected(2000);
        // Ten bytes past MAX_MESSAGE_BYTES with no newline; the server is expected to close this
        // connection, which waitForDisconnected reports as true.
        big.write(QByteArray(HandoffServer::MAX_MESSAGE_BYTES + 10, 'x'));
        big.waitForBytesWritten(5000);
        return big.waitForDisconnected(5000);
    });
    while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    // True only when the oversized sender was cut off within 5 s.
    EXPECT_TRUE(sent.get()) << "the oversized sender is cut off";
    QCoreApplication::processEvents();
    // Neither the malformed nor the oversized message reached the callback.
    EXPECT_TRUE(received.isEmpty());
}

} // namespace
