#include "tessary/core/config.h"
#include "tessary/core/strings.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <optional>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcConfig, "tessary.config")

std::shared_ptr<InboxConfig>& cached()
{
    static std::shared_ptr<InboxConfig> config;
    return config;
}

QString join(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(name);
}

std::filesystem::path to_path(const QString& s)
{
    return std::filesystem::path(s.toStdU16String());
}

QString from_path(const std::filesystem::path& p)
{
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
    if (text.isEmpty())
        return text;
    std::filesystem::path p = to_path(text);
    if (p.is_absolute())
        return text;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(to_path(platform::program_dir()) / p, ec);
    if (ec)
        return from_path((to_path(platform::program_dir()) / p).lexically_normal());
    return from_path(full);
}

QString text_value(const YAML::Node& node, const char* key)
{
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
    if (ok && std::isfinite(real))
        return real;
    throw ValueError(QStringLiteral("%1: 数値に変換できません: '%2'").arg(QLatin1String(key), text));
}

/// A list key also accepts a single scalar (one element); null elements are skipped.
QStringList list_value(const YAML::Node& node, const char* key)
{
    QStringList items;
    if (node.IsScalar()) {
        items << scalar_text(node);
    } else if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            if (item.IsNull())
                continue;
            items << text_value(item, key);
        }
    } else {
        throw ValueError(QStringLiteral("%1: 一覧を指定してください。").arg(QLatin1String(key)));
    }
    return items;
}

void make_folder(const QString& path)
{
    std::error_code ec;
    std::filesystem::create_directories(to_path(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("フォルダを作成できません: %1 (%2)")
                                  .arg(path, QString::fromLocal8Bit(ec.message().c_str())),
                              ec);
}

QString choose_file(const QString& path)
{
    if (!path.isEmpty())
        return QFileInfo(path).isFile() ? path : QString();
    for (const QString& dir : {QDir::currentPath(), platform::program_dir()}) {
        const QString candidate = join(dir, QLatin1String(CONFIG_FILE_NAME));
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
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
        cfg.categories = cats.isEmpty() ? InboxConfig::default_categories() : cats;
    }
    if (auto n = given("retry_max_attempts"))
        cfg.retry_max_attempts = int_value(*n, "retry_max_attempts");
    if (auto n = given("retry_base_wait_sec"))
        cfg.retry_base_wait_sec = real_value(*n, "retry_base_wait_sec");
    if (auto n = given("max_file_size_mb"))
        cfg.max_file_size_mb = int_value(*n, "max_file_size_mb");
    if (auto n = given("extract_max_seconds"))
        cfg.extract_max_seconds = int_value(*n, "extract_max_seconds");
    if (auto n = given("extract_max_text_mb"))
        cfg.extract_max_text_mb = int_value(*n, "extract_max_text_mb");
    return cfg;
}

void validate(const InboxConfig& cfg)
{
    QStringList problems;
    const auto range = [&](const char* key, double value, double min, double max) {
        // Written so that NaN fails too.
        if (!(value >= min && value <= max))
            problems << S::fill(S::CONFIG_OUT_OF_RANGE, {{"key", QLatin1String(key)},
                                                         {"min", QString::number(min)},
                                                         {"max", QString::number(max)}});
    };
    range("retry_max_attempts", cfg.retry_max_attempts, RETRY_ATTEMPTS_MIN, RETRY_ATTEMPTS_MAX);
    range("retry_base_wait_sec", cfg.retry_base_wait_sec, RETRY_BASE_WAIT_MIN_SEC, RETRY_WAIT_MAX_SEC);
    range("max_file_size_mb", cfg.max_file_size_mb, FILE_SIZE_MIN_MB, FILE_SIZE_MAX_MB);
    range("extract_max_seconds", cfg.extract_max_seconds, 1, 600);
    range("extract_max_text_mb", cfg.extract_max_text_mb, 1, 256);
    if (!cfg.db_url.isEmpty()) {
        try {
            parse_db_url(cfg.db_url);
        } catch (const InboxConfigError& e) {
            problems << e.message();
        }
    }
    if (problems.isEmpty())
        return;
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
    QString host_text = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (port > 0)
        host_text += QLatin1Char(':') + QString::number(port);
    return dbname.isEmpty() ? host_text : host_text + QLatin1Char('/') + dbname;
}

QString PgTarget::connect_options() const
{
    QStringList parts;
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
    if (!url.password().isEmpty())
        bad_url(QStringLiteral("パスワードは書かないでください。PGPASSWORD 環境変数か pgpass ファイルで指定します。"));

    PgTarget t;
    t.host = url.host();
    t.port = url.port(0);
    t.user = url.userName();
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

QString InboxConfig::resolved_data_root() const
{
    return data_root.isEmpty() ? join(platform::program_dir(), QStringLiteral("Tessary_Data")) : data_root;
}

QString InboxConfig::resolved_db_path() const
{
    return db_path.isEmpty() ? join(resolved_data_root(), QStringLiteral("tessary.db")) : db_path;
}

QString InboxConfig::resolved_files_root() const
{
    return files_root.isEmpty() ? join(resolved_data_root(), QStringLiteral("files")) : files_root;
}

namespace {
std::shared_ptr<InboxConfig> finish_load(std::shared_ptr<InboxConfig> cfg)
{
    validate(*cfg);

    make_folder(cfg->resolved_data_root());
    make_folder(cfg->resolved_files_root());
    make_folder(QFileInfo(cfg->resolved_db_path()).absolutePath());

    cached() = cfg;
    logging::info(lcConfig(), QStringLiteral("Quorin Inbox 設定読み込み完了 (data_root=%1, db=%2)")
                                  .arg(cfg->resolved_data_root(), cfg->resolved_db_path()));
    return cfg;
}
} // namespace

std::shared_ptr<InboxConfig> load_config(const QString& path, bool force_reload)
{
    if (cached() && !force_reload)
        return cached();
    const QString file = choose_file(path);
    const YAML::Node settings = file.isEmpty() ? YAML::Node(YAML::NodeType::Map) : read_settings(file);
    return finish_load(std::make_shared<InboxConfig>(build(settings)));
}

QString find_config_file()
{
    return choose_file({});
}

std::shared_ptr<InboxConfig> load_default_config()
{
    return finish_load(std::make_shared<InboxConfig>());
}

void clear_config_cache()
{
    cached().reset();
}

} // namespace tessary
