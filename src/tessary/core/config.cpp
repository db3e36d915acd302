/*
 * Loads the YAML settings into an InboxConfig and checks them. choose_config_file picks the file,
 * read_settings reads it within a size cap, and build lays each given key over the defaults with
 * typed readers that throw ValueError. validate then gathers every problem into one
 * InboxConfigError. finish_load makes the folders, stores the result in the process-wide cache and
 * logs where data lives. load_config returns the cached value unless a reload is forced, while
 * read_config validates without caching or making folders. The file also turns a PostgreSQL URI
 * into a PgTarget restricted to listed keys, and decides the default data folder once per program
 * folder.
 */
#include "tessary/core/config.h"
#include "tessary/core/strings.h"

#include "tessary/core/calendar.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QDate>
#include <QTime>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcConfig, "tessary.config")

std::shared_ptr<InboxConfig>& cached()
{
    // A single process-wide configuration; load_config returns it until clear_config_cache or a
    // forced reload.
    static std::shared_ptr<InboxConfig> config;
    return config;
}

QString join(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(name);
}

std::filesystem::path to_path(const QString& s)
{
    // Converts through UTF-16, so no local 8-bit code page takes part in building the path.
    return std::filesystem::path(s.toStdU16String());
}

QString from_path(const std::filesystem::path& p)
{
    // The generic form plus fromNativeSeparators always gives forward slashes.
    return QDir::fromNativeSeparators(QString::fromStdU16String(p.generic_u16string()));
}

QString scalar_text(const YAML::Node& node)
{
    return QString::fromStdString(node.Scalar());
}

/// A relative folder is taken relative to the program directory, made absolute with "." and
/// ".." parts and links resolved. "~" is not expanded.
QString resolve_path(const QString& text)
{
    // Empty text stays empty; the resolved_* methods later read that as "use the default
    // location".
    if (text.isEmpty())
        return text;
    std::filesystem::path p = to_path(text);
    // An absolute path is returned exactly as written, without normalisation.
    if (p.is_absolute())
        return text;
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists. If it fails, the same join is only
    // normalised lexically, with no links resolved.
    const std::filesystem::path full = std::filesystem::weakly_canonical(to_path(platform::program_dir()) / p, ec);
    if (ec)
        return from_path((to_path(platform::program_dir()) / p).lexically_normal());
    return from_path(full);
}

QString text_value(const YAML::Node& node, const char* key)
{
    // A map or a list given for a text key is an error that names the key.
    if (!node.IsScalar())
        throw ValueError(QStringLiteral("%1: 文字列を指定してください。").arg(QLatin1String(key)));
    return scalar_text(node);
}

/// Whole number: decimal digits (a leading zero does not make it octal) or a real number cut
/// toward zero.
int int_value(const YAML::Node& node, const char* key)
{
    const QString text = node.IsScalar() ? scalar_text(node).trimmed() : QString();
    bool ok = false;
    // Base 10 means "010" reads as 10. Text toInt refuses falls back to a real number cut toward
    // zero: "2.9" gives 2, "-2.9" gives −2, "1e3" gives 1000. The bound keeps the cut value within
    // int.
    const int whole = text.toInt(&ok, 10);
    if (ok)
        return whole;
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real) && std::fabs(real) < 2147483648.0)
        return int(std::trunc(real));
    throw ValueError(QStringLiteral("%1: 数値に変換できません: '%2'").arg(QLatin1String(key), text));
}

double real_value(const YAML::Node& node, const char* key)
{
    const QString text = node.IsScalar() ? scalar_text(node).trimmed() : QString();
    bool ok = false;
    const double real = text.toDouble(&ok);
    // Text that parses to infinity or NaN is refused, so the value is always finite.
    if (ok && std::isfinite(real))
        return real;
    throw ValueError(QStringLiteral("%1: 数値に変換できません: '%2'").arg(QLatin1String(key), text));
}

/// A list key also accepts a single scalar (one element); null elements are skipped.
QStringList list_value(const YAML::Node& node, const char* key)
{
    QStringList items;
    // A single scalar becomes a one-element list, e.g. "company_holidays: 12-29" gives ["12-29"].
    if (node.IsScalar()) {
        items << scalar_text(node);
    } else if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            // An empty "- " item is skipped; a nested list or map inside the list fails in
            // text_value.
            if (item.IsNull())
                continue;
            items << text_value(item, key);
        }
    } else {
        throw ValueError(QStringLiteral("%1: 一覧を指定してください。").arg(QLatin1String(key)));
    }
    return items;
}

QStringList trimmed_items(const QStringList& items)
{
    QStringList out;
    // Blank items are dropped and the others kept trimmed.
    for (const QString& item : items)
        if (!item.trimmed().isEmpty())
            out << item.trimmed();
    return out;
}

bool bool_value(const YAML::Node& node, const char* key)
{
    // Comparison ignores case. Numbers such as 1 or 0 are not accepted and raise the error.
    const QString text = node.IsScalar() ? scalar_text(node).trimmed().toLower() : QString();
    if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("off"))
        return false;
    throw ValueError(QStringLiteral("%1: true か false を指定してください: '%2'").arg(QLatin1String(key), text));
}

/// "MM-DD" as a day that exists in some year (02-29 included).
bool is_month_day(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{2}-\\d{2}$"));
    // The shape test comes first, so "2-9" or "12-29x" fail. The date is then checked in the leap
    // year 2000, so "02-29" passes.
    return shape.match(text).hasMatch() && QDate::fromString(QString(QStringLiteral("2000-") + text), Qt::ISODate).isValid();
}

bool is_iso_date(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return shape.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

void make_folder(const QString& path)
{
    std::error_code ec;
    // create_directories succeeds when the folder already exists; a failure carries its error code
    // in the exception.
    std::filesystem::create_directories(to_path(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("フォルダを作成できません: %1 (%2)")
                                  .arg(path, QString::fromLocal8Bit(ec.message().c_str())),
                              ec);
}


YAML::Node read_settings(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("%1: %2").arg(file, f.errorString()));
    // A settings file is a few kilobytes; a huge one costs the YAML reader three times its size.
    const QByteArray bytes = f.read(CONFIG_MAX_BYTES + 1);
    if (bytes.size() > CONFIG_MAX_BYTES || f.size() > CONFIG_MAX_BYTES)
        throw ValueError(S::fill(S::CONFIG_FILE_TOO_LARGE, {{"max", QStringLiteral("%1 MB").arg(CONFIG_MAX_BYTES / (1024 * 1024))}}));
    try {
        YAML::Node doc = YAML::Load(bytes.toStdString());
        // An empty document or a top-level list is treated as an empty map, so every default
        // applies.
        return doc.IsMap() ? doc : YAML::Node(YAML::NodeType::Map);
    } catch (const YAML::Exception& e) {
        throw ValueError(QStringLiteral("YAML の形式が正しくありません: %1").arg(QString::fromStdString(e.what())));
    }
}

InboxConfig build(const YAML::Node& settings)
{
    InboxConfig cfg;
    // A key present with a null value ("key:" left empty) keeps its default, as if absent.
    auto given = [&settings](const char* key) -> std::optional<YAML::Node> {
        const YAML::Node node = settings[key];
        if (node && !node.IsNull())
            return node;
        return std::nullopt;
    };
    if (auto n = given("incident_id_prefix"))
        cfg.incident_id_prefix = text_value(*n, "incident_id_prefix");
    if (auto n = given("company_name"))
        cfg.company_name = text_value(*n, "company_name");
    if (auto n = given("data_root"))
        cfg.data_root = resolve_path(text_value(*n, "data_root"));
    if (auto n = given("db_path"))
        cfg.db_path = resolve_path(text_value(*n, "db_path"));
    if (auto n = given("files_root"))
        cfg.files_root = resolve_path(text_value(*n, "files_root"));
    if (auto n = given("db_url"))
        cfg.db_url = text_value(*n, "db_url").trimmed();
    // Blank names are dropped; a list with no names left gets the single default user.
    if (auto n = given("legal_users")) {
        QStringList users;
        for (const QString& u : list_value(*n, "legal_users")) {
            const QString t = u.trimmed();
            if (!t.isEmpty())
                users << t;
        }
        cfg.legal_users = users.isEmpty() ? QStringList{QStringLiteral("legal_user")} : users;
    }
    if (auto n = given("categories")) {
        const QStringList cats = list_value(*n, "categories");
        // An empty list falls back to the default categories rather than leaving none.
        cfg.categories = cats.isEmpty() ? InboxConfig::default_categories() : cats;
    }
    if (auto n = given("retry_max_attempts"))
        cfg.retry_max_attempts = int_value(*n, "retry_max_attempts");
    if (auto n = given("retry_base_wait_sec"))
        cfg.retry_base_wait_sec = real_value(*n, "retry_base_wait_sec");
    if (auto n = given("max_file_size_mb"))
        cfg.max_file_size_mb = int_value(*n, "max_file_size_mb");
    if (auto n = given("company_holidays"))
        cfg.company_holidays = trimmed_items(list_value(*n, "company_holidays"));
    if (auto n = given("extra_holidays"))
        cfg.extra_holidays = trimmed_items(list_value(*n, "extra_holidays"));
    if (auto n = given("working_weekdays")) {
        // A given list replaces the defaults entirely. Duplicates are dropped and the result is
        // sorted, e.g. [fri, monday, 1] gives [1, 5]. Any unreadable day stops loading with an
        // error.
        cfg.working_weekdays.clear();
        for (const QString& day : trimmed_items(list_value(*n, "working_weekdays"))) {
            const int number = weekday_number(day);
            if (number == 0)
                throw ValueError(QStringLiteral("working_weekdays: 曜日として読めません: '%1'（例: 月, 火, mon, tue）").arg(day));
            if (!cfg.working_weekdays.contains(number))
                cfg.working_weekdays << number;
        }
        std::sort(cfg.working_weekdays.begin(), cfg.working_weekdays.end());
    }
    if (auto n = given("due_soon_business_days"))
        cfg.due_soon_business_days = int_value(*n, "due_soon_business_days");
    if (auto n = given("notifications"))
        cfg.notifications = bool_value(*n, "notifications");
    if (auto n = given("extract_max_seconds"))
        cfg.extract_max_seconds = int_value(*n, "extract_max_seconds");
    if (auto n = given("extract_max_text_mb"))
        cfg.extract_max_text_mb = int_value(*n, "extract_max_text_mb");
    if (auto n = given("backup_root"))
        cfg.backup_root = resolve_path(text_value(*n, "backup_root"));
    if (auto n = given("backup_time"))
        cfg.backup_time = text_value(*n, "backup_time").trimmed();
    if (auto n = given("backup_keep_daily"))
        cfg.backup_keep_daily = int_value(*n, "backup_keep_daily");
    if (auto n = given("backup_keep_weekly"))
        cfg.backup_keep_weekly = int_value(*n, "backup_keep_weekly");
    if (auto n = given("backup_keep_monthly"))
        cfg.backup_keep_monthly = int_value(*n, "backup_keep_monthly");
    if (auto n = given("backup_enabled"))
        cfg.backup_enabled = bool_value(*n, "backup_enabled");
    if (auto n = given("idle_lock_minutes"))
        cfg.idle_lock_minutes = int_value(*n, "idle_lock_minutes");
    return cfg;
}

/// Whether path is folder itself or lies below it, links resolved where they exist. Letter case
/// is ignored: a false refusal is cheap, a backup inside the data it protects is not.
bool is_inside(const QString& path, const QString& folder)
{
    // Each side is made absolute and cleaned, and links are resolved where they exist; if
    // resolving fails, the cleaned absolute path is used.
    const auto real = [](const QString& p) {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::weakly_canonical(to_path(QDir::cleanPath(QFileInfo(p).absoluteFilePath())), ec);
        return ec ? QDir::cleanPath(QFileInfo(p).absoluteFilePath()) : QDir::cleanPath(from_path(full));
    };
    const QString p = real(path);
    const QString f = real(folder);
    // Appending "/" before the prefix test keeps "/data/x2" from counting as inside "/data/x",
    // while "/data/x" itself and "/data/x/b" do count.
    return p.compare(f, Qt::CaseInsensitive) == 0
        || p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'), Qt::CaseInsensitive);
}

void validate(const InboxConfig& cfg)
{
    QStringList problems;
    // Out-of-range values are added to the list rather than thrown, so every problem is reported
    // at once.
    const auto range = [&](const char* key, double value, double min, double max) {
        // Written so that NaN fails too.
        if (!(value >= min && value <= max))
            problems << S::fill(S::CONFIG_OUT_OF_RANGE, {{"key", QLatin1String(key)},
                                                         {"min", QString::number(min)},
                                                         {"max", QString::number(max)}});
    };
    // The lower bound's message is the one users and their manuals know; the upper has its own.
    if (cfg.retry_max_attempts < RETRY_ATTEMPTS_MIN)
        problems << S::CONFIG_RETRY_ATTEMPTS_MIN;
    else if (cfg.retry_max_attempts > RETRY_ATTEMPTS_MAX)
        problems << S::fill(S::CONFIG_RETRY_ATTEMPTS_MAX, {{"max", QString::number(RETRY_ATTEMPTS_MAX)}});
    range("retry_base_wait_sec", cfg.retry_base_wait_sec, RETRY_BASE_WAIT_MIN_SEC, RETRY_WAIT_MAX_SEC);
    range("max_file_size_mb", cfg.max_file_size_mb, FILE_SIZE_MIN_MB, FILE_SIZE_MAX_MB);
    // The calendar check runs only when every company day parsed and at least one weekday is set;
    // otherwise only the text problems are reported.
    const qsizetype days_problems_before = problems.size();
    for (const QString& day : cfg.company_holidays)
        if (!is_month_day(day))
            problems << QStringLiteral("company_holidays の「%1」は MM-DD の形の日付にしてください（例: 12-29）。").arg(day);
    for (const QString& day : cfg.extra_holidays)
        if (!is_iso_date(day))
            problems << QStringLiteral("extra_holidays の「%1」は YYYY-MM-DD の形の日付にしてください（例: 2026-08-14）。").arg(day);
    const bool days_readable = problems.size() == days_problems_before && !cfg.working_weekdays.isEmpty();
    if (cfg.working_weekdays.isEmpty())
        problems << QStringLiteral("working_weekdays には少なくとも 1 つの曜日を指定してください。");
    // Every count of business days looks for the next working day; a calendar with none for
    // longer than this would make those counts search without end.
    if (days_readable) {
        // WorkCalendar::of keeps the calendar built here, so later uses of the same days reuse it.
        if (const auto from = WorkCalendar::of(cfg)->first_day_without_working_day_within(
                calendar::MAX_DAYS_WITHOUT_WORKING_DAY))
            problems << S::fill(S::CONFIG_NO_WORKING_DAY, {{"days", QString::number(calendar::MAX_DAYS_WITHOUT_WORKING_DAY)},
                                                           {"from", from->toString(Qt::ISODate)}});
    }
    // Both ends are allowed: 0 and 60 pass.
    if (cfg.due_soon_business_days < 0 || cfg.due_soon_business_days > 60)
        problems << QStringLiteral("due_soon_business_days は 0〜60 にしてください。");
    range("extract_max_seconds", cfg.extract_max_seconds, 1, 600);
    range("idle_lock_minutes", cfg.idle_lock_minutes, 0, 1440);
    range("extract_max_text_mb", cfg.extract_max_text_mb, 1, 256);
    range("backup_keep_daily", cfg.backup_keep_daily, 1, 366);
    range("backup_keep_weekly", cfg.backup_keep_weekly, 0, 520);
    range("backup_keep_monthly", cfg.backup_keep_monthly, 0, 1200);
    // backup_time must read as a 24-hour "HH:mm" time.
    if (!QTime::fromString(cfg.backup_time, QStringLiteral("HH:mm")).isValid())
        problems << S::fill(S::BACKUP_CONFIG_BAD_TIME, {{"value", cfg.backup_time}});
    // A backup folder equal to the data folder, or inside it, is refused.
    if (is_inside(cfg.resolved_backup_root(), cfg.resolved_data_root()))
        problems << S::fill(S::BACKUP_CONFIG_INSIDE_DATA,
                            {{"backup", QDir::toNativeSeparators(cfg.resolved_backup_root())},
                             {"data", QDir::toNativeSeparators(cfg.resolved_data_root())}});
    if (!cfg.db_url.isEmpty()) {
        try {
            // A bad URI becomes one more listed problem instead of ending validation early.
            parse_db_url(cfg.db_url);
        } catch (const InboxConfigError& e) {
            problems << e.message();
        }
    }
    if (problems.isEmpty())
        return;
    // Every problem goes into one message, one indented line each.
    QString text = QStringLiteral("設定エラー:");
    for (const QString& p : problems)
        text += QStringLiteral("\n  - ") + p;
    throw InboxConfigError(text);
}

/// A value as libpq's key=value form wants it: quoted, with quote and backslash escaped.
QString conninfo_quote(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

[[noreturn]] void bad_url(const QString& why)
{
    throw InboxConfigError(QStringLiteral("db_url が正しくありません: %1").arg(why));
}

} // namespace

QString PgTarget::display() const
{
    // Only host, port and database name are shown; user and options are left out.
    QString host_text = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (port > 0)
        host_text += QLatin1Char(':') + QString::number(port);
    return dbname.isEmpty() ? host_text : host_text + QLatin1Char('/') + dbname;
}

QString PgTarget::connect_options() const
{
    QStringList parts;
    // A connect_timeout from the URI can only shorten the default. A non-numeric value, zero or a
    // longer value is ignored, and the setting is always placed first.
    int timeout = PG_CONNECT_TIMEOUT_SEC;
    for (const auto& [key, value] : options) {
        if (key == QLatin1String("connect_timeout")) {
            bool ok = false;
            const int asked = value.toInt(&ok);
            if (ok && asked > 0 && asked < timeout)
                timeout = asked;
            continue;
        }
        parts << key + QLatin1Char('=') + conninfo_quote(value);
    }
    parts.prepend(QStringLiteral("connect_timeout=%1").arg(timeout));
    // The driver splits its options at semicolons and joins them with blanks.
    return parts.join(QLatin1Char(';'));
}

PgTarget parse_db_url(const QString& text)
{
    const QString url_text = text.trimmed();
    if (!url_text.startsWith(QLatin1String("postgresql://")) && !url_text.startsWith(QLatin1String("postgres://")))
        bad_url(QStringLiteral("postgresql:// で始まる URI を指定してください。"));
    const QUrl url(url_text, QUrl::StrictMode);
    if (!url.isValid())
        bad_url(QStringLiteral("URI として読めません。"));
    // A password in the user part of the URI is refused; it must come from the environment or a
    // pgpass file.
    if (!url.password().isEmpty())
        bad_url(QStringLiteral("パスワードは書かないでください。PGPASSWORD 環境変数か pgpass ファイルで指定します。"));

    PgTarget t;
    t.host = url.host();
    // port(0) gives 0 when the URI names none, and display then omits it.
    t.port = url.port(0);
    t.user = url.userName();
    // The path minus its leading slash is the database name, so "/a/b" is refused.
    t.dbname = url.path().mid(1);
    if (t.dbname.contains(QLatin1Char('/')))
        bad_url(QStringLiteral("データベース名に / は使えません。"));

    static const QStringList ALLOWED = {
        QStringLiteral("host"),          QStringLiteral("hostaddr"),     QStringLiteral("port"),
        QStringLiteral("user"),          QStringLiteral("dbname"),       QStringLiteral("sslmode"),
        QStringLiteral("sslrootcert"),   QStringLiteral("sslcert"),      QStringLiteral("sslkey"),
        QStringLiteral("sslcrl"),        QStringLiteral("gssencmode"),   QStringLiteral("application_name"),
        QStringLiteral("options"),       QStringLiteral("connect_timeout"), QStringLiteral("passfile"),
        QStringLiteral("target_session_attrs"), QStringLiteral("keepalives"),
    };
    const QUrlQuery query(url);
    // Query values are fully decoded. host, port, user and dbname given here override the same
    // parts of the URI, and any key outside ALLOWED stops parsing.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password"))
            bad_url(QStringLiteral("パスワードは書かないでください。PGPASSWORD 環境変数か pgpass ファイルで指定します。"));
        if (!ALLOWED.contains(key))
            bad_url(QStringLiteral("未対応の設定です: %1").arg(key));
        if (value.contains(QLatin1Char(';')))
            bad_url(QStringLiteral("%1 の値に ; は使えません。").arg(key));
        if (key == QLatin1String("host")) {
            t.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            t.port = value.toInt(&ok);
            if (!ok || t.port <= 0 || t.port > 65535)
                bad_url(QStringLiteral("port は 1〜65535 の数値で指定してください。"));
        } else if (key == QLatin1String("user")) {
            t.user = value;
        } else if (key == QLatin1String("dbname")) {
            t.dbname = value;
        } else {
            // Other allowed keys are kept in URI order for connect_options.
            t.options.append({key, value});
        }
    }
    return t;
}

QStringList InboxConfig::default_categories()
{
    return {QStringLiteral("契約審査"), QStringLiteral("法務相談"),       QStringLiteral("規程"),
            QStringLiteral("登記・会社法"), QStringLiteral("コンプライアンス"), QStringLiteral("紛争・トラブル"),
            QStringLiteral("その他")};
}

QStringList InboxConfig::default_company_holidays()
{
    return {QStringLiteral("12-29"), QStringLiteral("12-30"), QStringLiteral("12-31"), QStringLiteral("01-02"),
            QStringLiteral("01-03")};
}

int weekday_number(const QString& text)
{
    static const char* const ENGLISH[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static const char* const FULL[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    static const QString JAPANESE = QStringLiteral("月火水木金土日");
    // Matching ignores case and surrounding blanks. It accepts the short or full English name, the
    // kanji alone or with 曜 or 曜日, or a digit 1–7. The result uses Qt's numbering, 1 = Monday to 7
    // = Sunday, and 0 means not readable. Example: "Tuesday" gives 2.
    const QString t = text.trimmed().toLower();
    for (int i = 0; i < 7; ++i) {
        const QString kanji(JAPANESE.at(i));
        if (t == QLatin1String(ENGLISH[i]) || t == QLatin1String(FULL[i]) || t == kanji
            || t == QString(kanji + QStringLiteral("曜")) || t == QString(kanji + QStringLiteral("曜日"))
            || t == QString::number(i + 1))
            return i + 1;
    }
    return 0;
}

QString InboxConfig::resolved_data_root() const
{
    return data_root.isEmpty() ? default_data_root().path : data_root;
}

QString InboxConfig::resolved_db_path() const
{
    return db_path.isEmpty() ? join(resolved_data_root(), QStringLiteral("tessary.db")) : db_path;
}

QString InboxConfig::resolved_files_root() const
{
    return files_root.isEmpty() ? join(resolved_data_root(), QStringLiteral("files")) : files_root;
}

QString InboxConfig::resolved_backup_root() const
{
    if (!backup_root.isEmpty())
        return backup_root;
    // The default backup folder sits beside the data folder in its parent, e.g.
    // /srv/app/Tessary_Data gives /srv/app/Tessary_Backup, so it is not inside the data.
    return join(QFileInfo(QDir::cleanPath(resolved_data_root())).absolutePath(), QStringLiteral("Tessary_Backup"));
}

namespace {
std::shared_ptr<InboxConfig> finish_load(std::shared_ptr<InboxConfig> cfg)
{
    // Validation runs before any folder is made or the cache replaced, so a bad file leaves the
    // earlier cached configuration in place.
    validate(*cfg);

    make_folder(cfg->resolved_data_root());
    make_folder(cfg->resolved_files_root());
    // The database file's folder is made separately because db_path may point outside the data
    // root.
    make_folder(QFileInfo(cfg->resolved_db_path()).absolutePath());

    cached() = cfg;
    logging::info(lcConfig(), QStringLiteral("Quorin Inbox 設定読み込み完了 (data_root=%1, db=%2)")
                                  .arg(cfg->resolved_data_root(), cfg->resolved_db_path()));
    logging::info(lcConfig(), QStringLiteral("設定ファイル: %1 (%2)")
                                  .arg(cfg->config_file.isEmpty() ? QStringLiteral("なし") : cfg->config_file,
                                       cfg->config_origin));
    logging::info(lcConfig(), QStringLiteral("データの保存先: %1 (%2)")
                                  .arg(cfg->resolved_data_root(), cfg->data_root.isEmpty()
                                                                      ? default_data_root().reason
                                                                      : QStringLiteral("設定ファイルの data_root")));
    return cfg;
}
} // namespace

namespace {
/// The settings of the file load_config would choose, merged over the defaults, not validated.
std::shared_ptr<InboxConfig> from_file(const QString& path)
{
    const PathChoice file = choose_config_file(path);
    // Without a file, an empty map is used and every default applies.
    const YAML::Node settings = file.path.isEmpty() ? YAML::Node(YAML::NodeType::Map) : read_settings(file.path);
    auto cfg = std::make_shared<InboxConfig>(build(settings));
    cfg->config_file = file.path;
    cfg->config_origin = file.reason;
    return cfg;
}
} // namespace

std::shared_ptr<InboxConfig> load_config(const QString& path, bool force_reload)
{
    // When a configuration is cached, path is not looked at unless force_reload is set.
    if (cached() && !force_reload)
        return cached();
    return finish_load(from_file(path));
}

std::shared_ptr<InboxConfig> read_config(const QString& path)
{
    // The result is validated but not cached, and no folders are made.
    auto cfg = from_file(path);
    validate(*cfg);
    return cfg;
}

QString find_config_file()
{
    return choose_config_file().path;
}

std::shared_ptr<InboxConfig> load_default_config()
{
    auto cfg = std::make_shared<InboxConfig>();
    cfg->config_origin = QStringLiteral("既定値");
    return finish_load(std::move(cfg));
}

void clear_config_cache()
{
    cached().reset();
}

bool installed_layout()
{
    const QDir bin(platform::program_dir());
    // Counts as installed when schema.sql is not beside the program and the share folder exists
    // one level up.
    return !QFileInfo::exists(bin.filePath(QStringLiteral("schema.sql")))
        && QFileInfo(bin.filePath(QStringLiteral("../share/") + QLatin1String(SHARE_FOLDER_NAME))).isDir();
}

QString asset_path(const QString& name)
{
    const QDir bin(platform::program_dir());
    const QString beside = bin.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString shared =
        QDir::cleanPath(bin.filePath(QStringLiteral("../share/") + QLatin1String(SHARE_FOLDER_NAME) + QLatin1Char('/') + name));
    // When the file exists in neither place, the path beside the program is returned anyway.
    return QFileInfo::exists(shared) ? shared : beside;
}

namespace {
/// Whether a file can be made in the folder: the permission bits alone do not tell (Windows
/// ACLs, read-only mounts).
bool can_write_in(const QString& dir)
{
    QTemporaryFile probe(join(dir, QStringLiteral(".tessary_write_probe_XXXXXX")));
    // QTemporaryFile removes the probe file when it goes out of scope.
    return probe.open();
}
} // namespace

PathChoice default_data_root()
{
    static std::mutex mutex;
    static QHash<QString, PathChoice> decided; // by program folder: tests move it
    const QString program = platform::program_dir();
    std::lock_guard lock(mutex);
    // The choice is remembered per program folder, so each folder is decided once per process.
    if (const auto it = decided.constFind(program); it != decided.constEnd())
        return *it;
    const QString beside = join(program, QStringLiteral("Tessary_Data"));
    PathChoice choice;
    if (installed_layout()) {
        choice.reason = QStringLiteral("インストールされたプログラムのため、ユーザーごとのデータフォルダ");
    } else if (can_write_in(QFileInfo(beside).isDir() ? beside : program)) {
        choice = {beside, QStringLiteral("プログラムのフォルダに書き込めるため、その中")};
    } else {
        choice.reason = QStringLiteral("プログラムのフォルダに書き込めないため、ユーザーごとのデータフォルダ");
    }
    if (choice.path.isEmpty())
        choice.path = join(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), QStringLiteral("Tessary_Data"));
    decided.insert(program, choice);
    return choice;
}

PathChoice choose_config_file(const QString& path)
{
    // An explicit path is never replaced by a search: if it is not a file, the path comes back
    // empty and the defaults apply.
    if (!path.isEmpty())
        return {QFileInfo(path).isFile() ? path : QString(), QStringLiteral("指定されたファイル")};
    // The first existing settings file wins, searched in this order.
    const PathChoice places[] = {
        {QDir::currentPath(), QStringLiteral("作業フォルダ")},
        {platform::program_dir(), QStringLiteral("プログラムのフォルダ")},
        {user_config_dir(), QStringLiteral("ユーザーの設定フォルダ")},
    };
    for (const PathChoice& place : places) {
        // Skips a place whose location comes back empty, e.g. when writableLocation finds no
        // folder.
        if (place.path.isEmpty())
            continue;
        const QString candidate = join(place.path, QLatin1String(CONFIG_FILE_NAME));
        if (QFileInfo(candidate).isFile())
            return {candidate, place.reason};
    }
    return {QString(), QStringLiteral("設定ファイルなし（既定値）")};
}

QString user_config_dir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

} // namespace tessary
