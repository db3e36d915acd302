/*
 * Keeps the user's acceptance of the terms as a small JSON file in the per-user settings folder,
 * or at an override path. The override is process-wide state shared by get_consent_path and
 * set_consent_path_override, so it must be set before any load or save that should use it.
 * load_consent reads, checks and parses the file. It reports acceptance only when the flag is set,
 * the stored terms version matches the current one and a time is stamped. save_consent writes a
 * complete record to a temporary file and renames it over the old one.
 */
#include "tessary/core/eula_manager.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace tessary::eula {

namespace {
Q_LOGGING_CATEGORY(lcEula, "tessary.eula_manager")

QString& consent_path_override()
{
    // Lives for the whole process; empty means the per-user default path applies.
    static QString path;
    return path;
}

std::filesystem::path fs_path(const QString& path)
{
    // Goes through UTF-16 so non-ASCII folder names reach std::filesystem without a local 8-bit
    // conversion.
    return std::filesystem::path(path.toStdU16String());
}

/// A value of the file as this program keeps it: texts as they are, other values as JSON text.
std::optional<QString> field(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    // A missing key and an explicit JSON null both read as absent.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Other values come back as compact JSON text: 3 gives "3", true gives "true".
    return QString::fromStdString(it->dump());
}

/// Truth of "accepted" as a loosely written file may hold it: true, a non-zero number, or a
/// non-empty text, list or object.
bool truthy(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.get<std::string>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !value.empty();
    // Null and any other type read as false.
    default: return false;
    }
}

void remove_quietly(const QString& path)
{
    std::error_code ignored;
    // The error code is dropped so this cleanup never replaces the failure being reported.
    std::filesystem::remove(fs_path(path), ignored);
}

[[noreturn]] void raise_fs(const QString& path, const QString& reason, std::error_code code = {})
{
    // The message is the native path, a line break, then the reason in full-width parentheses.
    throw FileSystemError(QDir::toNativeSeparators(path) + QStringLiteral("\n（") + reason + QStringLiteral("）"),
                          code);
}
} // namespace

QString get_consent_path()
{
    if (!consent_path_override().isEmpty())
        return consent_path_override();
    return platform::user_settings_base() + QLatin1Char('/') + QLatin1String(CONSENT_DIR_NAME) + QLatin1Char('/')
           + QLatin1String(CONSENT_FILE_NAME);
}

void set_consent_path_override(const QString& path)
{
    consent_path_override() = path;
}

ConsentInfo load_consent()
{
    const QString path = get_consent_path();
    // No file, or a folder at that path, means no consent yet: an empty result, not an error.
    if (!QFileInfo(path).isFile())
        return {};

    QFile file(path);
    // Open and read failures are only logged; the caller sees "not accepted".
    if (!file.open(QIODevice::ReadOnly)) {
        logging::warning(lcEula(), QStringLiteral("eula_consent.json の読み取りに失敗: %1").arg(file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        logging::warning(lcEula(), QStringLiteral("eula_consent.json の読み取りに失敗: %1").arg(file.errorString()));
        return {};
    }

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is taken as a QString.
    [[maybe_unused]] const QString decoded = utf8.decode(bytes);
    // Invalid UTF-8 is the one read problem that throws instead of returning empty. The decoded
    // text is discarded, and the parser below works on the raw bytes.
    if (utf8.hasError())
        throw Error(QStringLiteral("eula_consent.json を UTF-8 として読めません: %1").arg(QDir::toNativeSeparators(path)),
                    "UnicodeDecodeError");

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception& e) {
        logging::warning(lcEula(), QStringLiteral("eula_consent.json の読み取りに失敗: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
    // Valid JSON that is not an object, such as a list or a number, also reads as no consent.
    if (!doc.is_object())
        return {};

    // Fields are filled before the acceptance checks, so a stale or partial record still reports
    // what it held, with accepted left false.
    ConsentInfo info;
    info.product = field(doc, "product");
    info.app_version = field(doc, "app_version");
    info.eula_version = field(doc, "eula_version");
    info.accepted_at = field(doc, "accepted_at");

    const auto accepted = doc.find("accepted");
    const bool flag = accepted != doc.end() && truthy(*accepted);
    const auto version = doc.find("eula_version");
    // Only an exact text match with the current terms version counts; a number such as 1 or an
    // older version string reads as not accepted.
    const bool versionMatches = version != doc.end() && version->is_string()
                                && version->get<std::string>() == EULA_VERSION;
    const auto at = doc.find("accepted_at");
    const bool stamped = at != doc.end() && at->is_string() && !at->get<std::string>().empty();
    if (!flag || !versionMatches || !stamped)
        return info;

    info.accepted = true;
    // Empty product and version texts are dropped only on this accepted path; a refused record
    // keeps them as read.
    if (info.product && info.product->isEmpty())
        info.product.reset();
    if (info.app_version && info.app_version->isEmpty())
        info.app_version.reset();
    return info;
}

bool is_accepted()
{
    // Rereads the file on every call; nothing is cached.
    return load_consent().accepted;
}

QString format_accepted_at(const QDateTime& moment)
{
    const QDateTime utc = moment.toUTC();
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The clock has millisecond resolution; the stored form carries microseconds.
    const int ms = utc.time().msec();
    if (ms != 0)
        text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text + QStringLiteral("+00:00");
}

ConsentInfo save_consent()
{
    const QString path = get_consent_path();
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code ec;
    // Creates the whole folder chain; a folder that already exists is not an error.
    std::filesystem::create_directories(fs_path(folder), ec);
    if (ec)
        raise_fs(folder, QString::fromLocal8Bit(ec.message()), ec);

    ConsentInfo info;
    info.accepted = true;
    info.product = QString::fromLatin1(PRODUCT_NAME);
    info.app_version = QString::fromLatin1(APP_VERSION);
    info.eula_version = QString::fromLatin1(EULA_VERSION);
    info.accepted_at = format_accepted_at(clock::now());

    // std::map keeps the keys sorted; dump(2) indents by two blanks, keeps non-ASCII unescaped
    // (ensure_ascii off) and ends without a line break.
    nlohmann::json doc = nlohmann::json::object();
    doc["accepted"] = true;
    doc["accepted_at"] = info.accepted_at->toStdString();
    doc["app_version"] = APP_VERSION;
    doc["eula_version"] = EULA_VERSION;
    doc["product"] = PRODUCT_NAME;
    const std::string bytes = doc.dump(2, ' ', false);

    // The temporary file sits beside the record, in the same folder, so the rename below replaces
    // it in one step.
    const QString tmpPath = path + QStringLiteral(".tmp");
    {
        QFile tmp(tmpPath);
        if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            raise_fs(tmpPath, tmp.errorString());
        const qint64 written = tmp.write(bytes.data(), qint64(bytes.size()));
        const bool flushed = tmp.flush();
        // A short write or a failed flush removes the partial temporary file before throwing.
        if (written != qint64(bytes.size()) || !flushed) {
            const QString reason = tmp.errorString();
            tmp.close();
            remove_quietly(tmpPath);
            raise_fs(tmpPath, reason);
        }
    }
    // One rename replaces the old record, so a reader sees the old file or the whole new one.
    std::filesystem::rename(fs_path(tmpPath), fs_path(path), ec);
    if (ec) {
        // On a failed rename the temporary file is removed and the error names the record's path.
        remove_quietly(tmpPath);
        raise_fs(path, QString::fromLocal8Bit(ec.message()), ec);
    }

    logging::info(lcEula(), QStringLiteral("EULA 同意を記録しました: product=%1 app=%2 eula=%3")
                              .arg(QLatin1String(PRODUCT_NAME), QLatin1String(APP_VERSION), QLatin1String(EULA_VERSION)));
    // Returns the values just written, so a caller need not reload the file.
    return info;
}

} // namespace tessary::eula
