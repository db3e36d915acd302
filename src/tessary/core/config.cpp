#include "tessary/core/config.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QByteArray bytes = f.readAll();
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
    return cfg;
}

void validate(const InboxConfig& cfg)
{
    QStringList problems;
    if (cfg.retry_max_attempts < 1)
        problems << QStringLiteral("retry_max_attempts は 1 以上にしてください。");
    if (problems.isEmpty())
        return;
    QString text = QStringLiteral("設定エラー:");
    for (const QString& p : problems)
        text += QStringLiteral("\n  - ") + p;
    throw InboxConfigError(text);
}

} // namespace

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

std::shared_ptr<InboxConfig> load_default_config()
{
    return finish_load(std::make_shared<InboxConfig>());
}

void clear_config_cache()
{
    cached().reset();
}

} // namespace tessary
