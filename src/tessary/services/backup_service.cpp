/*
 * Makes, lists, verifies, prunes and restores backup generations. A generation is a folder named
 * by its creation time that holds a database snapshot, copies of the stored files under files/,
 * and a manifest with every file's size and SHA-256. create builds a generation in a hidden
 * temporary folder, hard-links unchanged files from the newest listed generation, flushes
 * everything to disk, verifies it, and only then renames it to its timestamp name, so list only
 * ever finds generations whose manifest reads. restore verifies a generation, copies it into an
 * empty folder and rewrites the copy's stored paths to the new files root. BackupSchedule lets PCs
 * sharing the database agree through the single backup_lease row on which of them makes the day's
 * backup.
 */
#include "tessary/services/backup_service.h"

#include "tessary/buildconfig.h"
#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/db/snapshot.h"
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTime>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tessary {

namespace {

// Logging category for every warning and info line of backups, restores and pruning.
Q_LOGGING_CATEGORY(lcBackup, "tessary.backup")

const QString DB_FILE = QStringLiteral("tessary.db");
// Name of the manifest inside a generation; verify_generation also uses it as the file name of a
// problem with the manifest itself.
const QString MANIFEST = QStringLiteral("manifest.json");
// Folder inside a generation, and inside a restore target, that holds the stored files' copies;
// from_json accepts only manifest paths that begin with it and a slash.
const QString FILES = QStringLiteral("files");
/// Interrupted backups' folders start with this; they are never listed.
const QString TEMP_PREFIX = QStringLiteral(".incomplete-");
// Read and write buffer of 1 MiB; progress callbacks fire once per block of this size or less.
constexpr qint64 BLOCK = 1024 * 1024;
/// A manifest names each file in about a hundred bytes; this allows millions of files.
constexpr qint64 MANIFEST_MAX_BYTES = qint64(512) * 1024 * 1024;

// Builds the path from UTF-16 text, so std::filesystem converts it to the native encoding itself
// and non-ASCII names survive the hard-link call.
std::filesystem::path fs_path(const QString& s)
{
    return std::filesystem::path(s.toStdU16String());
}

// Escapes a string as a JSON literal by serialising a one-element array and stripping its
// brackets: for a"b the array text is ["a\"b"], and the result is "a\"b" with its quotes.
QString json_string(const QString& s)
{
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

/// SHA-256 through OpenSSL, which uses the processor's SHA instructions: several times faster
/// than a portable implementation, and a backup hashes every byte twice.
class Sha256
{
public:
    // Throws when the context cannot be allocated or initialised, so add and hex never run on an
    // unusable context.
    Sha256() : m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1)
            throw Error(QStringLiteral("SHA-256 を計算できません。"));
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // Callers pass only positive counts: they return or throw on a negative read result before
    // hashing.
    void add(const char* data, qint64 n) { EVP_DigestUpdate(m_ctx, data, size_t(n)); }
    // Finalises the digest, so each Sha256 yields its hex once; 32 bytes give the 64 lowercase
    // characters that from_json demands.
    QString hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, out, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex());
    }

private:
    EVP_MD_CTX* m_ctx;
};

/// SHA-256 and size of a file, reading it once; empty digest when it cannot be read.
struct Digest
{
    // Empty means unreadable; it never equals a recorded 64-character digest, so any comparison
    // reports a problem.
    QString sha256;
    qint64 size = -1;
};

// Reads the file in BLOCK chunks, reporting each chunk's byte count to on_block; a read error part
// way through returns an empty Digest rather than a partial one.
Digest digest_of(const QString& path, const std::function<void(qint64)>& on_block = {})
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    // Uninitialized skips zero-filling; only the n bytes each read returns are ever used.
    QByteArray buffer(BLOCK, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 n = f.read(buffer.data(), BLOCK);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.add(buffer.constData(), n);
        size += n;
        if (on_block)
            on_block(n);
    }
    return {hash.hex(), size};
}

/// Copies a file, hashing what it writes. Throws FileSystemError. The copy is flushed to disk by
/// the caller, all copies at once (sync_all): one flush per file costs a journal commit each.
Digest copy_with_digest(const QString& from, const QString& to, const std::function<void(qint64)>& on_block)
{
    QFile in(from);
    // Reading and writing errors both throw FileSystemError with the native path and Qt's error
    // text, so the screen names the file that failed.
    if (!in.open(QIODevice::ReadOnly))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_READ, {{"path", QDir::toNativeSeparators(from)}, {"why", in.errorString()}}));
    // Parent folders first, because relative places such as _other/7/a.pdf are nested.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile out(to);
    // NewOnly refuses an existing target, so a copy never overwrites a file already in the
    // generation or restore folder, nor a hard link shared with an older generation.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(to)}, {"why", out.errorString()}}));
    Sha256 hash;
    QByteArray buffer(BLOCK, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), BLOCK);
        if (n < 0)
            throw FileSystemError(S::fill(S::BACKUP_CANNOT_READ, {{"path", QDir::toNativeSeparators(from)}, {"why", in.errorString()}}));
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(to)}, {"why", out.errorString()}}));
        // The digest covers exactly the bytes written, so it describes the copy rather than
        // whatever the source holds later.
        hash.add(buffer.constData(), n);
        size += n;
        if (on_block)
            on_block(n);
    }
    // Moves Qt's buffer to the system; the flush to the disk itself comes later from sync_all.
    if (!out.flush())
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(to)}, {"why", out.errorString()}}));
    out.close();
    return {hash.hex(), size};
}

/// Flushes the files under top and the folders' entries to disk.
void sync_all(const QString& top)
{
    // Files first, then every folder, then top itself, so each folder's entries reach the disk
    // after the files they name; only a file's failed flush throws, a folder's is ignored.
    QDirIterator files(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!platform::sync_to_disk(path))
            throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(path)}, {"why", QStringLiteral("fsync")}}));
    }
    QDirIterator dirs(top, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        platform::sync_to_disk(dirs.next());
    platform::sync_to_disk(top);
}

// Truncates, writes, flushes and syncs one file; create uses it for manifest.json.part before
// renaming it into place.
void write_file_synced(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(path)}, {"why", f.errorString()}}));
    f.close();
    if (!platform::sync_to_disk(path))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(path)}, {"why", QStringLiteral("fsync")}}));
}

// Absolute path with forward slashes and no . or .. segments, so restore can compare paths by
// prefix.
QString clean(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

/// Where a stored file goes in a generation, relative to its files folder: its place under the
/// files root, or, for one stored elsewhere, a folder of its own row.
QString relative_place(const QString& stored_path, const QString& files_root, qint64 id)
{
    // Example: files root C:/data/files and stored C:/data/files/inbox/a.pdf give inbox/a.pdf;
    // D:/other/a.pdf in row 7 gives _other/7/a.pdf.
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(stored_path));
    const QString root = clean(files_root) + QLatin1Char('/');
    // Case-insensitive because stored paths may differ from the configured root in letter case;
    // the size check keeps the root itself from yielding an empty place.
    if (path.startsWith(root, Qt::CaseInsensitive) && path.size() > root.size()) {
        const QString rel = path.mid(root.size());
        if (!rel.startsWith(QLatin1String("../")) && rel != QLatin1String(".."))
            return rel;
    }
    return QStringLiteral("_other/%1/%2").arg(id).arg(QFileInfo(path).fileName());
}

const QRegularExpression& generation_name()
{
    // A timestamp yyyyMMdd-HHmmss with an optional -N for further generations made in the same
    // second; capture 1 is the timestamp, capture 2 the suffix. Temporary folders begin with a dot
    // and never match.
    static const QRegularExpression re(QStringLiteral("^(\\d{8}-\\d{6})(?:-(\\d+))?$"));
    return re;
}

BackupManifest read_manifest(const QString& generation)
{
    QFile f(QDir(generation).filePath(MANIFEST));
    if (!f.open(QIODevice::ReadOnly))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_READ, {{"path", QDir::toNativeSeparators(f.fileName())}, {"why", f.errorString()}}));
    // Size checked before readAll, so an oversized manifest is refused without loading it into
    // memory.
    if (f.size() > MANIFEST_MAX_BYTES)
        throw Error(S::fill(S::BACKUP_MANIFEST_BAD, {{"why", QStringLiteral("too large")}}));
    return BackupManifest::from_json(f.readAll());
}

} // namespace

// The markers are filled by three arg calls: format first, then the five strings, then incidents;
// changing that order puts values under the wrong keys. Strings pass through json_string for
// escaping.
QByteArray BackupManifest::to_json() const
{
    // The keys in a fixed order, one file a line: a manifest is read by people and by diff too.
    QString out = QStringLiteral("{\"format\": %1, \"created_at\": %2, \"app_version\": %3, \"schema\": %4,\n"
                                 " \"database\": {\"file\": %5, \"sha256\": %6, \"incidents\": %7},\n"
                                 " \"files\": [")
                      .arg(format)
                      .arg(json_string(created_at), json_string(app_version), json_string(schema),
                           json_string(database_file), json_string(database_sha256))
                      .arg(incidents);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const BackupFileEntry& e = files[i];
        out += (i == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  "))
            + QStringLiteral("{\"path\": %1, \"size\": %2, \"sha256\": %3}")
                  .arg(json_string(e.path))
                  .arg(e.size)
                  .arg(json_string(e.sha256));
    }
    // An empty list closes as "files": []} on the same line; otherwise the bracket gets a line of
    // its own after the last entry.
    out += files.isEmpty() ? QStringLiteral("]}\n") : QStringLiteral("\n ]}\n");
    return out.toUtf8();
}

BackupManifest BackupManifest::from_json(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw Error(S::fill(S::BACKUP_MANIFEST_BAD, {{"why", err.errorString()}}));
    const QJsonObject o = doc.object();
    // Only format 1 is read; a missing key reads as 0 and is refused too.
    if (o.value(QStringLiteral("format")).toInt() != 1)
        throw Error(S::fill(S::BACKUP_MANIFEST_BAD, {{"why", QStringLiteral("format")}}));
    BackupManifest m;
    m.created_at = o.value(QStringLiteral("created_at")).toString();
    m.app_version = o.value(QStringLiteral("app_version")).toString();
    m.schema = o.value(QStringLiteral("schema")).toString();
    const QJsonObject d = o.value(QStringLiteral("database")).toObject();
    m.database_file = d.value(QStringLiteral("file")).toString();
    m.database_sha256 = d.value(QStringLiteral("sha256")).toString();
    // Absent or non-numeric values become -1 or empty text here, and the checks below refuse them.
    m.incidents = d.value(QStringLiteral("incidents")).toInteger(-1);
    // The database's name must stay inside the generation.
    if (m.database_file != DB_FILE || m.database_sha256.size() != 64 || m.incidents < 0)
        throw Error(S::fill(S::BACKUP_MANIFEST_BAD, {{"why", QStringLiteral("database")}}));
    // A missing files key reads as an empty array: a generation with only its database is valid.
    for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray()) {
        const QJsonObject f = v.toObject();
        BackupFileEntry e{f.value(QStringLiteral("path")).toString(), f.value(QStringLiteral("size")).toInteger(-1),
                          f.value(QStringLiteral("sha256")).toString()};
        // Examples: files/inbox/a.pdf passes; files/../x cleans to x and fails; files\a fails on
        // the backslash; /files/a lacks the prefix.
        const QString cleaned = QDir::cleanPath(e.path);
        // Every path stays inside the generation (and a restore's target), on every system.
        if (!e.path.startsWith(FILES + QLatin1Char('/')) || cleaned != e.path || e.path.contains(QLatin1String("/../"))
            || e.path.contains(QLatin1Char('\\'))
            || e.size < 0 || e.sha256.size() != 64)
            throw Error(S::fill(S::BACKUP_MANIFEST_BAD, {{"why", e.path}}));
        m.files.append(e);
    }
    return m;
}

QString BackupProblem::line() const
{
    // Fills the problem template with file, expected and found, one line per problem.
    return S::fill(S::BACKUP_PROBLEM_LINE, {{"file", file}, {"expected", expected}, {"found", found}});
}

// Only folders whose name matches generation_name are considered; size_bytes adds the database
// file's size to every manifest entry's size, so a hard-linked file counts in each generation that
// lists it.
QList<BackupGeneration> BackupService::list(const QString& backup_root)
{
    QList<BackupGeneration> out;
    const QDir root(backup_root);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const auto match = generation_name().match(name);
        if (!match.hasMatch())
            continue;
        BackupGeneration g;
        g.path = root.filePath(name);
        g.name = name;
        // The creation time comes from the folder name, not from the manifest or the file system.
        g.created = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        try {
            const BackupManifest m = read_manifest(g.path);
            g.created_at = m.created_at;
            g.incidents = m.incidents;
            g.size_bytes = QFileInfo(QDir(g.path).filePath(DB_FILE)).size();
            for (const auto& f : m.files)
                g.size_bytes += f.size;
        } catch (const std::exception& e) {
            // Only a complete generation carries a name; a broken one is shown by verification.
            logging::warning(lcBackup(), QStringLiteral("%1: %2").arg(g.path, QString::fromUtf8(e.what())));
            continue;
        }
        out.append(g);
    }
    // Oldest first. The name order of entryList is textual, where -10 comes before -2, so the
    // suffix is compared as a number; a name without suffix gives 0 and sorts before its -2.
    std::sort(out.begin(), out.end(), [](const BackupGeneration& a, const BackupGeneration& b) {
        if (a.created != b.created)
            return a.created < b.created;
        const auto suffix = [](const QString& n) { return generation_name().match(n).captured(2).toInt(); };
        return suffix(a.name) < suffix(b.name);
    });
    return out;
}

namespace {

/// Verification of a generation; files in trusted_links are the previous verified generation's
/// own (hard links to it), whose content was read then: their size is checked, not re-read.
QList<BackupProblem> verify_generation(const QString& generation, const QSet<QString>& trusted_links = {})
{
    QList<BackupProblem> problems;
    const QDir dir(generation);
    BackupManifest m;
    try {
        m = read_manifest(generation);
    } catch (const std::exception& e) {
        problems.append({MANIFEST, S::BACKUP_EXPECTED_MANIFEST, QString::fromUtf8(e.what())});
        return problems;
    }
    const QString db_path = dir.filePath(m.database_file);
    if (!QFileInfo(db_path).isFile()) {
        problems.append({m.database_file, S::BACKUP_EXPECTED_PRESENT, S::BACKUP_FOUND_MISSING});
    } else {
        const Digest d = digest_of(db_path);
        if (d.sha256 != m.database_sha256)
            problems.append({m.database_file, QStringLiteral("SHA-256 ") + m.database_sha256,
                             d.sha256.isEmpty() ? S::BACKUP_FOUND_UNREADABLE : QStringLiteral("SHA-256 ") + d.sha256});
        for (const QString& finding : db::check_snapshot(db_path))
            problems.append({m.database_file, QStringLiteral("ok"), finding});
        // Only database problems can be listed so far, so the incident count is read only from a
        // database that passed its digest and integrity check.
        if (problems.isEmpty()) {
            try {
                const qint64 incidents = db::read_snapshot(db_path).incidents;
                if (incidents != m.incidents)
                    problems.append({m.database_file, S::fill(S::BACKUP_INCIDENTS, {{"n", QString::number(m.incidents)}}),
                                     S::fill(S::BACKUP_INCIDENTS, {{"n", QString::number(incidents)}})});
            } catch (const std::exception& e) {
                problems.append({m.database_file, QStringLiteral("ok"), QString::fromUtf8(e.what())});
            }
        }
    }
    for (const BackupFileEntry& e : m.files) {
        const QFileInfo info(dir.filePath(e.path));
        if (!info.isFile()) {
            problems.append({e.path, S::BACKUP_EXPECTED_PRESENT, S::BACKUP_FOUND_MISSING});
            continue;
        }
        if (info.size() != e.size) {
            problems.append({e.path, S::fill(S::BACKUP_SIZE, {{"n", QString::number(e.size)}}),
                             S::fill(S::BACKUP_SIZE, {{"n", QString::number(info.size())}})});
            continue;
        }
        // Size was checked just above; a linked file's content was hashed when the earlier
        // generation was verified.
        if (trusted_links.contains(e.path))
            continue;
        const Digest d = digest_of(info.filePath());
        if (d.sha256 != e.sha256)
            problems.append({e.path, QStringLiteral("SHA-256 ") + e.sha256,
                             d.sha256.isEmpty() ? S::BACKUP_FOUND_UNREADABLE : QStringLiteral("SHA-256 ") + d.sha256});
    }
    return problems;
}

} // namespace

QList<BackupProblem> BackupService::verify(const QString& generation)
{
    // A missing folder becomes a single problem rather than an exception, so callers treat it like
    // any other failed verification.
    if (!QFileInfo(generation).isDir())
        return {{QDir::toNativeSeparators(generation), S::BACKUP_EXPECTED_PRESENT, S::BACKUP_FOUND_MISSING}};
    return verify_generation(generation);
}

BackupResult BackupService::create(const InboxConfig& cfg, const BackupProgress& progress, bool prune_after)
{
    const QString root = cfg.resolved_backup_root();
    // The backup root is created on first use; mkpath also succeeds when it exists already.
    if (!QDir().mkpath(root))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(root)}, {"why", QString()}}));
    const QDateTime started = clock::now();
    const QString stamp = started.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Process ID and milliseconds keep two processes, or two runs in the same second, out of each
    // other's folder; the dot prefix keeps the folder out of list.
    const QString temp = QDir(root).filePath(TEMP_PREFIX + stamp + QLatin1Char('-')
                                             + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
                                             + QString::number(QDateTime::currentMSecsSinceEpoch() % 100000));
    if (!QDir().mkpath(temp))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(temp)}, {"why", QString()}}));

    BackupResult result;
    try {
        const QString db_path = QDir(temp).filePath(DB_FILE);
        // The snapshot is read back so the files to copy, the schema and the incident count all
        // come from the same database that goes into the generation.
        db::write_snapshot(cfg, db_path);
        const db::SnapshotSummary summary = db::read_snapshot(db_path);

        // The newest generation lends its copies of files that have not changed since.
        const QList<BackupGeneration> earlier = list(root);
        QHash<QString, BackupFileEntry> previous;
        QString previous_path;
        QDateTime previous_time;
        if (!earlier.isEmpty()) {
            try {
                previous_path = earlier.last().path;
                previous_time = earlier.last().created;
                for (const BackupFileEntry& e : read_manifest(previous_path).files)
                    previous.insert(e.path, e);
            } catch (const std::exception&) {
                previous.clear();
            }
        }

        // Total is the sum of the snapshot rows' sizes; a missing file adds nothing and a changed
        // one adds its new size, so done may end away from total.
        qint64 total = 0;
        for (const auto& f : summary.files)
            total += f.size_bytes;
        qint64 done = 0;
        const auto advance = [&](qint64 n) {
            done += n;
            if (progress)
                progress(done, total);
        };

        BackupManifest& m = result.manifest;
        m.created_at = format_timestamp(started);
        m.app_version = QStringLiteral(TESSARY_VERSION);
        m.schema = summary.schema;
        m.incidents = summary.incidents;
        // Rows that map to the same place are copied once; later ones add no manifest entry.
        QSet<QString> seen;
        // Places that were hard-linked, handed to verification so their content is not read again.
        QSet<QString> linked;
        const QString files_root = cfg.resolved_files_root();
        for (const db::SnapshotFile& f : summary.files) {
            const QString rel = FILES + QLatin1Char('/') + relative_place(f.stored_path, files_root, f.id);
            if (seen.contains(rel))
                continue;
            seen.insert(rel);
            const QFileInfo source(f.stored_path);
            if (!source.isFile()) {
                result.warnings << S::fill(S::BACKUP_WARN_MISSING, {{"path", QDir::toNativeSeparators(f.stored_path)}});
                continue;
            }
            const QString target = QDir(temp).filePath(rel);
            const auto prev = previous.constFind(rel);
            bool done_by_link = false;
            // Stored files are written once under a new name: one that kept its size and
            // recorded digest and was last written before the previous generation began is the
            // same file that generation copied and verified.
            if (prev != previous.constEnd() && prev->size == source.size() && prev->sha256 == f.sha256
                && source.lastModified() < previous_time) {
                QDir().mkpath(QFileInfo(target).absolutePath());
                std::error_code ec;
                std::filesystem::create_hard_link(fs_path(QDir(previous_path).filePath(rel)), fs_path(target), ec);
                if (!ec) {
                    // The earlier entry is reused as is: its size and digest were verified when
                    // that generation was made.
                    m.files.append(*prev);
                    linked.insert(rel);
                    ++result.files_linked;
                    advance(prev->size);
                    done_by_link = true;
                }
            }
            if (done_by_link)
                continue;
            // Reached when there is no earlier copy, the conditions fail, or the link fails (ec
            // set).
            const Digest d = copy_with_digest(f.stored_path, target, advance);
            // A mismatch only warns: the manifest records the digest of what was actually copied,
            // so the generation still verifies.
            if (d.sha256 != f.sha256)
                result.warnings << S::fill(S::BACKUP_WARN_DIGEST, {{"path", QDir::toNativeSeparators(f.stored_path)},
                                                                   {"expected", f.sha256},
                                                                   {"found", d.sha256}});
            m.files.append({rel, d.size, d.sha256});
            ++result.files_copied;
        }
        const Digest db_digest = digest_of(db_path);
        if (db_digest.sha256.isEmpty())
            throw FileSystemError(S::fill(S::BACKUP_CANNOT_READ, {{"path", QDir::toNativeSeparators(db_path)}, {"why", QString()}}));
        m.database_sha256 = db_digest.sha256;
        // Written under a .part name and renamed, so a file named manifest.json is always
        // complete.
        const QString manifest_temp = QDir(temp).filePath(MANIFEST + QStringLiteral(".part"));
        write_file_synced(manifest_temp, m.to_json());
        if (!QFile::rename(manifest_temp, QDir(temp).filePath(MANIFEST)))
            throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(temp)}, {"why", QString()}}));

        // On disk before it is checked and named: the names below then never point at data
        // still in memory.
        sync_all(temp);
        // Reads back every copied byte; any problem throws, and the catch below removes the
        // temporary folder.
        const QList<BackupProblem> problems = verify_generation(temp, linked);
        if (!problems.isEmpty()) {
            QStringList lines;
            for (const auto& p : problems)
                lines << p.line();
            throw Error(S::fill(S::BACKUP_NOT_VERIFIED, {{"problems", lines.join(QLatin1Char('\n'))}}));
        }
        // Published under its name only now: a generation that carries a name is complete.
        for (int suffix = 1;; ++suffix) {
            // The timestamp alone first; when that name is taken, stamp-2, stamp-3 and so on.
            const QString name = suffix == 1 ? stamp : stamp + QLatin1Char('-') + QString::number(suffix);
            const QString final_path = QDir(root).filePath(name);
            // Never replaces an existing folder, so two instances finishing in the same second
            // cannot overwrite each other's generation.
            const platform::RenameResult r = platform::rename_no_replace(temp, final_path);
            if (r.ok) {
                result.path = final_path;
                break;
            }
            // A failure that is not a name clash (no target reported, temp still there, final path
            // absent) stops at once instead of trying further suffixes.
            if (!r.target_exists && QFileInfo::exists(temp) && !QFileInfo::exists(final_path))
                throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(final_path)}, {"why", r.error}}));
            if (suffix > 1000)
                throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(final_path)}, {"why", r.error}}));
        }
        // Flushes the root folder so the rename itself is on disk.
        platform::sync_to_disk(root);
    } catch (...) {
        // Any failure, including a refused verification, removes the unnamed folder and passes the
        // error on.
        QDir(temp).removeRecursively();
        throw;
    }
    // Warnings (missing files, changed digests) are logged only for a backup that succeeded.
    for (const QString& w : std::as_const(result.warnings))
        logging::warning(lcBackup(), w);
    logging::info(lcBackup(), QStringLiteral("バックアップ作成: %1（コピー %2 件、リンク %3 件）")
                                  .arg(result.path)
                                  .arg(result.files_copied)
                                  .arg(result.files_linked));
    // A failed backup throws above and never prunes.
    if (prune_after)
        result.pruned = prune(cfg, clock::now());
    return result;
}

QStringList BackupService::prune(const InboxConfig& cfg, const QDateTime& now)
{
    const QString root = cfg.resolved_backup_root();
    const QList<BackupGeneration> all = list(root);
    QStringList removed;
    if (!all.isEmpty()) {
        QSet<QString> keep;
        // The newest is always kept, so pruning never leaves the root without a generation.
        keep.insert(all.last().path); // the newest: every listed generation was verified
        const QDate today = now.date();
        // Per bucket the newest generation (the list is oldest first, so the last one wins).
        std::map<qint64, QString> days, weeks, months;
        for (const BackupGeneration& g : all) {
            const QDate d = g.created.date();
            // Generations dated after now, or with an unreadable time, are kept whatever the
            // buckets say.
            if (!g.created.isValid() || g.created > now) {
                keep.insert(g.path); // a clock set back: not ours to judge
                continue;
            }
            // With backup_keep_daily 7, ages 0 to 6 each keep their newest generation of that day.
            const qint64 day_age = d.daysTo(today);
            if (day_age < cfg.backup_keep_daily)
                days[day_age] = g.path;
            const QDate monday = d.addDays(1 - d.dayOfWeek());
            // Ages count Mondays: today a Wednesday, a generation from last Sunday has its Monday
            // 9 days back and this Monday 2 days back, 7 days apart, so week_age 1.
            const qint64 week_age = monday.daysTo(today.addDays(1 - today.dayOfWeek())) / 7;
            if (week_age < cfg.backup_keep_weekly)
                weeks[week_age] = g.path;
            // A generation from month 12 of one year, seen in month 1 of the next: 1 × 12 + (1 −
            // 12) = month_age 1.
            const qint64 month_age = qint64(today.year() - d.year()) * 12 + (today.month() - d.month());
            if (month_age < cfg.backup_keep_monthly)
                months[month_age] = g.path;
        }
        for (const auto* bucket : {&days, &weeks, &months})
            for (const auto& [age, path] : *bucket)
                keep.insert(path);
        for (const BackupGeneration& g : all) {
            if (keep.contains(g.path))
                continue;
            // Renamed out of the listed names first: a removal cut short leaves no half generation
            // under a generation's name.
            const QString doomed = QDir(root).filePath(TEMP_PREFIX + QStringLiteral("removing-") + g.name);
            if (QDir().rename(g.path, doomed) && QDir(doomed).removeRecursively())
                removed << g.path;
            else
                logging::warning(lcBackup(), QStringLiteral("古いバックアップを削除できません: %1").arg(g.path));
        }
    }
    // What interrupted backups left, once no backup can still be writing it.
    const QDir dir(root);
    // Hidden folders older than 24 hours by their modification time are removed; the result lists
    // only removed generations, not these.
    for (const QFileInfo& info : dir.entryInfoList({TEMP_PREFIX + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (info.lastModified().secsTo(QDateTime::currentDateTime()) > 24 * 3600)
            QDir(info.filePath()).removeRecursively();
    for (const QString& r : std::as_const(removed))
        logging::info(lcBackup(), QStringLiteral("古いバックアップを削除しました: %1").arg(r));
    return removed;
}

RestoreResult BackupService::restore(const QString& generation, const QString& target_dir)
{
    const QString target = clean(target_dir);
    const QFileInfo target_info(target);
    // The target must be absent or an empty folder; hidden and system entries count as content.
    if (target_info.exists() && !target_info.isDir())
        throw Error(S::fill(S::BACKUP_RESTORE_NOT_EMPTY, {{"path", QDir::toNativeSeparators(target)}}));
    if (target_info.isDir()
        && !QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw Error(S::fill(S::BACKUP_RESTORE_NOT_EMPTY, {{"path", QDir::toNativeSeparators(target)}}));
    const QString source = clean(generation);
    // The trailing slashes make /b/gen2 not count as inside /b/gen, while /b/gen/x does, and that
    // is refused.
    if (QString(target + QLatin1Char('/')).startsWith(QString(source + QLatin1Char('/'))))
        throw Error(S::fill(S::BACKUP_RESTORE_INSIDE, {{"path", QDir::toNativeSeparators(target)}}));

    // Verifies before touching the target; the copies below hash again what they write, which
    // catches changes between the check and the copy.
    const QList<BackupProblem> problems = verify(source);
    if (!problems.isEmpty()) {
        QStringList lines;
        for (const auto& p : problems)
            lines << p.line();
        throw Error(S::fill(S::BACKUP_NOT_VERIFIED, {{"problems", lines.join(QLatin1Char('\n'))}}));
    }
    const BackupManifest m = read_manifest(source);

    // Remembered before mkpath, so undo knows whether to remove the folder or only empty it.
    const bool created = !target_info.exists();
    if (!QDir().mkpath(target))
        throw FileSystemError(S::fill(S::BACKUP_CANNOT_WRITE, {{"path", QDir::toNativeSeparators(target)}, {"why", QString()}}));
    const auto undo = [&] {
        // The folder was new or empty: everything in it is ours.
        QDir dir(target);
        if (created)
            dir.removeRecursively();
        else
            for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                QFileInfo(dir.filePath(name)).isDir() ? QDir(dir.filePath(name)).removeRecursively()
                                                      : QFile::remove(dir.filePath(name));
    };
    RestoreResult result;
    try {
        const QString db_path = QDir(target).filePath(DB_FILE);
        const QString files_root = QDir(target).filePath(FILES);
        QDir().mkpath(files_root);
        // Every copy uses NewOnly, so restore writes only into the empty folder it checked.
        const Digest db_copy = copy_with_digest(QDir(source).filePath(m.database_file), db_path, {});
        if (db_copy.sha256 != m.database_sha256)
            throw Error(S::fill(S::BACKUP_NOT_VERIFIED,
                                {{"problems", BackupProblem{m.database_file, m.database_sha256, db_copy.sha256}.line()}}));
        QSet<QString> in_manifest;
        for (const BackupFileEntry& e : m.files) {
            const Digest d = copy_with_digest(QDir(source).filePath(e.path), QDir(target).filePath(e.path), {});
            if (d.sha256 != e.sha256 || d.size != e.size)
                throw Error(S::fill(S::BACKUP_NOT_VERIFIED, {{"problems", BackupProblem{e.path, e.sha256, d.sha256}.line()}}));
            // Stored relative to files/: files/inbox/a.pdf becomes inbox/a.pdf, matching the tails
            // built below.
            in_manifest.insert(e.path.mid(FILES.size() + 1));
        }

        // Each row's place under the old files root is the longest tail of its stored path that
        // the generation holds; a file stored elsewhere has a folder of its own row.
        const db::SnapshotSummary summary = db::read_snapshot(db_path);
        QHash<qint64, QString> new_paths;
        QString old_root;
        for (const db::SnapshotFile& f : summary.files) {
            const QString stored = QDir::cleanPath(QDir::fromNativeSeparators(f.stored_path));
            QString rel;
            const QString other = QStringLiteral("_other/%1/%2").arg(f.id).arg(QFileInfo(stored).fileName());
            if (in_manifest.contains(other)) {
                rel = other;
            } else {
                // Example: C:/data/files/inbox/a.pdf splits into five parts; the tails
                // data/files/inbox/a.pdf and files/inbox/a.pdf are tried before inbox/a.pdf
                // matches, making old_root C:/data/files. The first match is the longest tail.
                const QStringList parts = stored.split(QLatin1Char('/'));
                for (qsizetype k = 1; k < parts.size() && rel.isEmpty(); ++k) {
                    const QString tail = parts.mid(k).join(QLatin1Char('/'));
                    if (in_manifest.contains(tail)) {
                        rel = tail;
                        // The first row that matches sets old_root for all later rows.
                        if (old_root.isEmpty())
                            old_root = parts.mid(0, k).join(QLatin1Char('/'));
                    }
                }
            }
            if (rel.isEmpty() && !old_root.isEmpty() && stored.startsWith(old_root + QLatin1Char('/')))
                rel = stored.mid(old_root.size() + 1); // a file missing when the backup was made
            // Rows that fit neither way get a folder of their own row, as relative_place does for
            // files stored outside the root.
            if (rel.isEmpty())
                rel = other;
            new_paths.insert(f.id, files_root + QLatin1Char('/') + rel);
        }
        // Hands every row's new path, and both roots, to db::rewrite_stored_paths in the restored
        // database.
        db::rewrite_stored_paths(db_path, new_paths, old_root, files_root);

        // The result: a sound database whose every stored path lies in the new files root.
        const QStringList findings = db::check_snapshot(db_path);
        if (!findings.isEmpty())
            throw Error(S::fill(S::BACKUP_NOT_VERIFIED, {{"problems", findings.join(QLatin1Char('\n'))}}));
        // Any stored path outside the new files root fails the restore and runs undo.
        for (const db::SnapshotFile& f : db::read_snapshot(db_path).files)
            if (!f.stored_path.startsWith(files_root + QLatin1Char('/')))
                throw Error(S::fill(S::BACKUP_NOT_VERIFIED, {{"problems", f.stored_path}}));
        // Flushed before success is reported, so the restored folder is complete on disk.
        sync_all(target);
    } catch (...) {
        undo();
        throw;
    }
    result.data_root = target;
    QString quoted = QDir::toNativeSeparators(target);
    // A single-quoted value writes a quote twice: C:\it's becomes 'C:\it''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    result.config_line = QStringLiteral("data_root: '%1'").arg(quoted);
    logging::info(lcBackup(), QStringLiteral("バックアップを復元しました: %1 → %2").arg(source, target));
    return result;
}

namespace BackupSchedule {

// Says whether this holder may make today's backup and takes the lease if so. It returns false
// when backups are off, backup_time does not parse as HH:mm, or the time of day is still before
// it.
bool try_take(const InboxConfig& cfg, const QString& holder, const QDateTime& now)
{
    if (!cfg.backup_enabled)
        return false;
    const QTime due_at = QTime::fromString(cfg.backup_time, QStringLiteral("HH:mm"));
    if (!due_at.isValid() || now.time() < due_at)
        return false;
    const QString now_text = format_timestamp(now);
    return db::with_retry(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(QStringLiteral("SELECT holder, expires_at, last_done FROM backup_lease WHERE id = 1"));
        // No lease row yet: this holder creates it and takes the backup.
        if (!q.next()) {
            c.exec(QStringLiteral("INSERT INTO backup_lease (id, holder, expires_at, last_done) VALUES (1, ?, ?, '')"),
                   {holder, format_timestamp(now.addSecs(LEASE_MINUTES * 60))});
            return true;
        }
        const QString current = q.value(0).toString();
        const QString expires = q.value(1).toString();
        const QString last_done = q.value(2).toString();
        // The first ten characters of the timestamps are compared, so a backup finished earlier
        // today closes the day.
        if (last_done.left(10) == now_text.left(10))
            return false; // today's is made
        // A lease held by another holder blocks only until it expires; an expired lease, or one
        // this holder held already, is taken over.
        if (!current.isEmpty() && current != holder && expires > now_text)
            return false; // another PC is making it
        c.exec(QStringLiteral("UPDATE backup_lease SET holder = ?, expires_at = ? WHERE id = 1"),
               {holder, format_timestamp(now.addSecs(LEASE_MINUTES * 60))});
        return true;
    });
}

// The holder condition keeps a holder whose lease was taken over from clearing the new holder's
// lease; only a finished backup records last_done.
void release(const InboxConfig& cfg, const QString& holder, const QDateTime& now, bool done)
{
    db::with_retry(cfg, [&](db::Connection& c) {
        if (done)
            c.exec(QStringLiteral("UPDATE backup_lease SET holder = '', expires_at = '', last_done = ? WHERE id = 1 AND holder = ?"),
                   {format_timestamp(now), holder});
        else
            c.exec(QStringLiteral("UPDATE backup_lease SET holder = '', expires_at = '' WHERE id = 1 AND holder = ?"), {holder});
    });
}

QString holder_name()
{
    // Host name and process ID, so two instances on one PC hold different leases.
    return QSysInfo::machineHostName() + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid());
}

// Returns the new generation's path, or empty text when nothing was due or another holder has the
// lease.
QString run_if_due(const InboxConfig& cfg, const BackupProgress& progress)
{
    const QString holder = holder_name();
    if (!try_take(cfg, holder, clock::now()))
        return {};
    try {
        const BackupResult made = BackupService::create(cfg, progress);
        release(cfg, holder, clock::now(), true);
        return made.path;
    } catch (...) {
        try {
            // Released without last_done, so a later attempt on the same day can take the lease
            // again.
            release(cfg, holder, clock::now(), false);
        } catch (const std::exception& e) {
            // A failing release is only logged, so the backup's own error is what passes on.
            logging::warning(lcBackup(), describe(e));
        }
        throw;
    }
}

} // namespace BackupSchedule

} // namespace tessary
