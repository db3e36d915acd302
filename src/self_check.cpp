/*
 * Runs the program's self-test: it prints where settings and data would live, then works through a
 * fixed list of checks, each printing one "[smoke] OK" or "[smoke] NG" line, and returns 0 only
 * when no check threw. Each check pairs a label with a function that returns its result text; any
 * std::exception from that function marks the check failed and the loop goes on, so one failure
 * does not hide later ones. Some checks ask the caller's probes, others read library versions,
 * build a throwaway configuration and database in the temp folder, parse the bundled sample mail
 * or read the configuration a real start would use. The checks run in the order listed, and a
 * summary line follows them.
 */
#include "self_check.h"

#include "tessary/buildconfig.h"
#include "tessary/core/config.h"
#include "tessary/db/db.h"
#include "tessary/core/errors.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/platform/platform.h"
#include "tessary/services/document_readers.h"
#include "tessary/services/document_text.h"
#include "tessary/services/dashboard_service.h"
#include "tessary/services/export_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <memory>

namespace tessary {

namespace {

QString sqlite_version()
{
    // A named connection of its own, so this check never touches the program's default connection.
    const QString name = QStringLiteral("tessary_smoke_sqlite");
    QString version;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open())
            throw DatabaseError(db.lastError().text(), {});
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT sqlite_version()")) || !q.next())
            throw DatabaseError(q.lastError().text(), {});
        version = q.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return version;
}

QString gmime_version()
{
    // Built from the version numbers GMime exports, so no mail parsing is needed.
    return QStringLiteral("GMime %1.%2.%3").arg(gmime_major_version).arg(gmime_minor_version).arg(gmime_micro_version);
}

// Writes a minimal configuration into a new temp folder, loads it, initialises the database under
// it and reports the database path that configuration resolves to.
QString config_and_db()
{
    // QTemporaryDir replaces the trailing XXXXXX with random characters, so repeated runs get
    // separate folders.
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("tessary_smoke_XXXXXX")));
    dir.setAutoRemove(false); // left behind with its database, for inspection
    if (!dir.isValid())
        throw FileSystemError(dir.errorString());
    // Backslashes become forward slashes, so the path written into the file has the same form on
    // every platform.
    const QString root = QString(dir.path()).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString file = QDir(root).filePath(QStringLiteral("tessary_config.yaml"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        throw FileSystemError(f.errorString() + QStringLiteral(": ") + file);
    // Inside single quotes YAML writes a quote as two.
    const QString quoted = QString(root).replace(QLatin1Char('\''), QStringLiteral("''"));
    // The data root points at the temp folder, so the database made below lands inside it.
    f.write(QStringLiteral("incident_id_prefix: 'INQ'\ndata_root: '%1'\nlegal_users: ['smoke']").arg(quoted).toUtf8());
    f.close();
    clear_config_cache();
    const auto cfg = load_config(file, true);
    db::init_db(*cfg);
    return QStringLiteral("db=") + cfg->resolved_db_path();
}

/// Whether the folder exists or could be made: its nearest existing folder can be written.
bool could_make(const QString& path)
{
    // Walks up to the nearest path that exists; the absoluteFilePath/absolutePath test stops at a
    // path that is its own parent. With only /a present, /a/b/c is judged by /a.
    QFileInfo at(path);
    while (!at.exists() && !at.isRoot() && at.absoluteFilePath() != at.absolutePath())
        at = QFileInfo(at.absolutePath());
    // The nearest existing entry must be a writable folder; a file found there fails.
    return at.isDir() && at.isWritable();
}

/// The configuration a real start would use, read and validated the same way (a file the start
/// would refuse fails the check), without making its folders.
QString installed_config()
{
    const QString file = find_config_file();
    const auto cfg = read_config();
    // No file found is not a failure: the defaults are used and their data root is still shown.
    return (file.isEmpty() ? QStringLiteral("file=(none, defaults)") : QStringLiteral("file=") + file)
           + QStringLiteral(" data_root=") + cfg->resolved_data_root();
}

QString sample_mail()
{
    const QString candidate = asset_path(QStringLiteral("sample/sample_request.eml"));
    // A missing sample bundle still counts as OK, with "skipped" as its result.
    if (!QFileInfo(candidate).isFile())
        return QStringLiteral("skipped (no sample bundle)");
    MailParseResult result = parse_mail(candidate);
    // The parse's temporary files go whatever happens while the outcome is read.
    struct Cleanup
    {
        MailParseResult& r;
        // The destructor runs on a normal return and when building the result text throws, so the
        // temporary files go either way.
        ~Cleanup() { r.cleanup(); }
    } cleanup{result};
    // A parse that succeeds but yields no subject or no attachment is still reported as ok=False,
    // though the check itself passes.
    const bool ok = result.ok && !result.subject.isEmpty() && !result.attachments.isEmpty();
    // One arg() call: a subject holding "%1" must not receive the count.
    return QStringLiteral("ok=%1 subject='%2' att=%3")
        .arg(ok ? QStringLiteral("True") : QStringLiteral("False"), result.subject.left(30),
             QString::number(result.attachments.size()));
}

} // namespace

int run_self_check(const SelfCheckProbes& probes, const std::function<void(const QString&)>& out)
{
    // These header lines are written as they stand, before any check runs.
    out(QStringLiteral("[smoke] Quorin Inbox EXE smoke mode"));
    out(QStringLiteral("[smoke] frozen=True"));
    out(QStringLiteral("[smoke] executable=") + platform::executable_path());
    out(QStringLiteral("[smoke] runtime=Qt %1, C++ %2").arg(QLatin1String(qVersion())).arg(__cplusplus));
    // Where this program would read its settings and keep its data, and why. The check runs
    // before the terms are accepted, so it makes nothing there: it asks whether a start could.
    const PathChoice config = choose_config_file();
    // An empty path means no configuration file was chosen, and "なし" is printed in its place.
    out(QStringLiteral("[smoke] config=%1 (%2)")
            .arg(config.path.isEmpty() ? QStringLiteral("なし") : config.path, config.reason));
    const PathChoice data = default_data_root();
    // A root that could not be made only adds a note to this line; it is not counted among the
    // failed checks.
    out(QStringLiteral("[smoke] default_data_root=%1 (%2)%3")
            .arg(data.path, data.reason, could_make(data.path) ? QString() : QStringLiteral(" 作成できません")));

    struct Check
    {
        QString label;
        std::function<QString()> value;
    };
    // Building the array runs none of the checks; each value() is called only in the loop below,
    // and the lambdas' reference to `probes` lives as long as this call.
    const Check checks[] = {
        {QStringLiteral("Qt Widgets"),
         [&]() -> QString { return probes.widgets_version ? probes.widgets_version() : QString::fromLatin1(qVersion()); }},
        {QStringLiteral("SQLite"), sqlite_version},
        {QStringLiteral("yaml-cpp"), [] { return QStringLiteral(TESSARY_YAML_CPP_VERSION); }},
        {QStringLiteral("GMime"), gmime_version},
        {QStringLiteral("dnd_support"),
         [&]() -> QString {
             // A missing probe counts as unavailable: the check passes with available=False rather
             // than failing.
             const bool on = probes.dnd_available && probes.dnd_available();
             return QStringLiteral("available=") + (on ? QStringLiteral("True") : QStringLiteral("False"));
         }},
        {QStringLiteral("msg_reader"),
         [] {
             if (!msg::is_msg_reader_available())
                 throw Error(msg::msg_reader_unavailable_reason(), "ImportError");
             return msg::msg_reader_version();
         }},
        {QStringLiteral("xlsx_writer"), [] { return xlsx_writer_version(); }},
        {QStringLiteral("charts"),
         [&]() -> QString {
             if (!probes.charts_version)
                 throw Error(QStringLiteral("グラフを描けません。"), "ImportError");
             return probes.charts_version();
         }},
        {QStringLiteral("document_readers"),
         [] {
             const TessaryDocumentReaders* readers = document_readers::get();
             if (!readers)
                 throw Error(document_readers::unavailable_reason(), "ImportError");
             const QString pdftotext = DocumentTextService::detail::pdftotext_path();
             // A table without a zip version shows "-", and an empty pdftotext path shows the
             // no-reader text instead.
             return QStringLiteral("zip %1, PDF %2")
                 .arg(QString::fromUtf8(readers->zip_version ? readers->zip_version : "-"),
                      pdftotext.isEmpty() ? S::DOC_TEXT_PDF_NO_READER : pdftotext);
         }},
        {QStringLiteral("mail_parser"), [] { return QStringLiteral("parse_mail"); }},
        {QStringLiteral("dashboard_service"), [] { return QStringLiteral("DashboardService"); }},
        {QStringLiteral("export_service"), [] { return QStringLiteral("export_incidents_csv"); }},
        {QStringLiteral("config + init_db"), config_and_db},
        {QStringLiteral("sample_request.eml"), sample_mail},
        {QStringLiteral("tessary_config.yaml"), installed_config},
    };

    // Labels of failed checks, kept in check order for the summary.
    QStringList failed;
    for (const Check& check : checks) {
        try {
            // value() runs before out() is called, so a throwing check prints only its NG line.
            out(QStringLiteral("[smoke] OK  ") + check.label + QStringLiteral(": ") + check.value());
        } catch (const std::exception& e) {
            out(QStringLiteral("[smoke] NG  ") + check.label + QStringLiteral(": ") + describe(e));
            failed << check.label;
        }
    }
    // A blank line separates the check results from the summary.
    out(QString());
    if (failed.isEmpty()) {
        out(QStringLiteral("[smoke] ALL OK"));
        return 0;
    }
    QStringList quoted;
    for (const QString& label : failed)
        quoted << QLatin1Char('\'') + label + QLatin1Char('\'');
    // With GMime and charts failing this reads "FAIL: 2 check(s) failed: ['GMime', 'charts']", and
    // the status is 1.
    out(QStringLiteral("[smoke] FAIL: %1 check(s) failed: [%2]").arg(failed.size()).arg(quoted.join(QStringLiteral(", "))));
    return 1;
}

} // namespace tessary
