/*
 * Records incidents and everything done to them: registration, notes, stored files, status and
 * assignee changes, edits to the editable fields, and checks of the stored files. Each change
 * writes its rows, its timeline events and, where changed, updated_at in one db::with_retry
 * transaction whose lambda reads the incident again through the transaction's connection and may
 * run more than once, so state the lambda sets is cleared or guarded. A new file is first copied
 * into a hidden temporary file in its kind folder and hashed while copying, outside the lock. It
 * takes its stored name by a no-replace rename inside the transaction, and the copy is removed
 * again when the write fails. verify_files hashes the stored files again and records one
 * FILES_VERIFIED event with the outcome.
 */
#include "tessary/services/incident_service.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/intake/dnd_utils.h"
#include "tessary/services/document_indexer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcIncidentService, "tessary.services.incident_service")

constexpr int FOLDER_TITLE_MAX = 40;
// Code points of the sanitized original stem kept in a stored file name.
constexpr int STORED_STEM_MAX = 80;
// Code points of a note copied into its note_added event as "preview".
constexpr int NOTE_PREVIEW_MAX = 80;
// 64 KiB. It is the size of each piece fed to the digest, the read size of detail::file_sha256,
// and so the step at which verify_files reports progress.
constexpr qint64 HASH_BLOCK = 65536;
// Large reads keep the copy close to what the system's own copy tool achieves; the digest is
// still fed in HASH_BLOCK pieces of exactly the bytes written.
constexpr qint64 COPY_BLOCK = 16 * HASH_BLOCK;
// Stops the "__N" search from running forever when every name fails for another reason.
constexpr int MAX_NAME_ATTEMPTS = 100000;
// Marks a copy still being written; never a stored name.
const QString TEMP_PREFIX = QStringLiteral(".tessary_");
// remove_stale_temp_copies finds temporary copies by this prefix and suffix, so both must match
// the names open_temp_target builds. The leading dot hides them on Unix-like systems.
const QString TEMP_SUFFIX = QStringLiteral(".part");
// A copy in progress writes all the time; one untouched this long was cut off by a crash or a
// killed process and is removed by the next copy into its folder.
constexpr qint64 STALE_TEMP_SECONDS = 24 * 60 * 60;

// Texts of the timeline entries. UNSET_ASSIGNEE stands for an empty assignee on either side of an
// assignee change.
const QString ARROW = QStringLiteral(" → ");
const QString EMPTY_VALUE = QStringLiteral("—");
const QString UNSET_ASSIGNEE = QStringLiteral("未設定");

// QString::toStdString yields UTF-8, the form every MetaJson string value is given in.
std::string utf8(const QString& s)
{
    return s.toStdString();
}

/// The first n characters (code points, so a surrogate pair is never split).
QString first_chars(const QString& s, int n)
{
    // Steps over a valid high/low surrogate pair as one character. Example: "a😀b" with n = 2
    // advances i by 1, then by 2, and returns left(3) = "a😀".
    qsizetype i = 0;
    for (int count = 0; i < s.size() && count < n; ++count)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

// Marked noreturn so the require_incident overloads need no return after calling it.
[[noreturn]] void refuse_missing_incident(qint64 incident_id)
{
    throw ValueError(QStringLiteral("incident_id=%1 が存在しません。").arg(incident_id));
}

// Reads through its own connection, outside any write transaction. add_file and verify_files use
// it only to refuse a missing incident and to build folder paths before writing.
Incident require_incident(const InboxConfig& cfg, qint64 incident_id)
{
    auto incident = IncidentRepo::get(cfg, incident_id);
    if (!incident)
        refuse_missing_incident(incident_id);
    return *incident;
}

// Writes through the caller's connection, so the new updated_at commits or rolls back with the
// change it belongs to.
void touch(db::Connection& c, qint64 incident_id)
{
    IncidentRepo::update_fields(c, incident_id, {{QStringLiteral("updated_at"), now_text()}});
}

/// The live incident as the write transaction finds it; refuses a missing one.
Incident require_incident(db::Connection& c, qint64 incident_id)
{
    auto incident = IncidentRepo::get(c, incident_id);
    if (!incident)
        refuse_missing_incident(incident_id);
    return *incident;
}

// The folder name is the incident number, '_', and the title sanitized to at most FOLDER_TITLE_MAX
// code points. Example: number "X" with title "a/b c" gives <files root>/X_a_b_c. The path
// therefore follows the title passed in.
QString incident_folder_path(const InboxConfig& cfg, const Incident& incident)
{
    return QDir(cfg.resolved_files_root())
        .filePath(incident.incident_no + QLatin1Char('_')
                  + detail::safe_segment(incident.title, FOLDER_TITLE_MAX));
}

/// Creates the incident's folder and all seven kind folders when missing.
QString ensure_incident_folder(const InboxConfig& cfg, const Incident& incident)
{
    // QDir::mkpath also creates the incident folder itself, and succeeds when the folder already
    // exists. The first kind folder that cannot be made throws, and the ones made before it stay.
    const QString folder = incident_folder_path(cfg, incident);
    for (const QString& kind : FileKind::ALL) {
        const QString sub = QDir(folder).filePath(FileKind::folder(kind));
        if (!QDir().mkpath(sub))
            throw FileSystemError(QStringLiteral("フォルダを作成できません: ") + QDir::toNativeSeparators(sub));
    }
    return folder;
}

// ext carries its leading dot, as detail::split_ext returns it. The lookup goes by extension only,
// through the dummy name "file" + ext, and a type that is invalid or Qt's default is returned as
// empty.
QString guess_mime_type(const QString& ext)
{
    if (ext.isEmpty())
        return {};
    // The shared MIME tables know no Outlook message type.
    if (ext.compare(QLatin1String(".msg"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("application/vnd.ms-outlook");
    // Built once, on the first call that reaches it.
    static const QMimeDatabase mimeDb;
    const QMimeType type = mimeDb.mimeTypeForFile(QStringLiteral("file") + ext, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QString();
}

// Lets unique_ptr free the digest context on every throw and early-return path.
struct EvpMdCtxDeleter
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// store_copy fills temp_path and sha256 (lower-case hex). name and path stay empty until
// publish_copy moves the copy to its stored name.
struct StoredCopy
{
    QString temp_path; // the complete copy before it takes its name
    QString name;
    QString path;
    QString sha256;
};

/// Removes a half-made copy unless released; a failed copy must leave nothing behind.
class PartialTarget
{
public:
    // Holds only a reference, so the QFile must outlive the guard. store_copy declares its target
    // before the guard, which makes the guard run first on unwinding.
    explicit PartialTarget(QFile& file) : m_file(file) {}
    ~PartialTarget()
    {
        // Closes the file before removing it, so the removal does not meet the file still open.
        if (m_armed) {
            m_file.close();
            QFile::remove(m_file.fileName());
        }
    }
    // Called only after the copy is complete; from then on the caller must publish or remove the
    // temporary file.
    void release() { m_armed = false; }

private:
    QFile& m_file;
    bool m_armed = true;
};

/// Removes the temporary copies in dir that a crash left behind (see STALE_TEMP_SECONDS). File
/// times are the file system's, so the real clock decides, not the program's.
void remove_stale_temp_copies(const QString& dir)
{
    // A temporary copy counts as stale when it was last modified more than STALE_TEMP_SECONDS
    // before now. Newer ones may still be written by another running copy and are left alone.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-STALE_TEMP_SECONDS);
    // QDir::Hidden is needed to list the dot-prefixed names at all. NoSymLinks keeps a link that
    // merely carries such a name out of the removal.
    const QFileInfoList temps = QDir(dir).entryInfoList({TEMP_PREFIX + QLatin1Char('*') + TEMP_SUFFIX},
                                                       QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& temp : temps) {
        // A file that cannot be removed is skipped silently, and only removals that succeed are
        // logged.
        if (temp.lastModified().toUTC() >= cutoff || !QFile::remove(temp.absoluteFilePath()))
            continue;
        logging::info(lcIncidentService(), QStringLiteral("中断されたコピーの一時ファイルを削除: %1")
                                               .arg(QDir::toNativeSeparators(temp.absoluteFilePath())));
    }
}

/// Opens a new, hidden temporary file in dir for a copy in progress. It lives in the target's
/// folder so that publishing it is a rename on the same file system.
void open_temp_target(QFile& target, const QString& dir)
{
    // Each try uses 16 hex digits of a fresh 64-bit random number. NewOnly makes open fail on an
    // existing name, so no file is truncated; only a name that then exists counts as a collision
    // and is retried, and any other failure throws at once with Qt's reason.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = TEMP_PREFIX
            + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')) + TEMP_SUFFIX;
        const QString path = QDir(dir).filePath(name);
        target.setFileName(path);
        if (target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return;
        if (!QFileInfo::exists(path))
            throw FileSystemError(QStringLiteral("保存先ファイルを作成できません: %1 (%2)")
                                      .arg(QDir::toNativeSeparators(path), target.errorString()));
    }
    // Reached only after 100 colliding names in a row.
    throw FileSystemError(QStringLiteral("保存先ファイルを作成できません: ") + QDir::toNativeSeparators(dir));
}

/// Moves the finished copy to stem + ext in dir, or stem + "__N" + ext when that name is taken,
/// never replacing a file: two instances storing the same name at once both keep theirs.
void publish_copy(const QString& temp_path, const QString& dir, const QString& stem, const QString& ext,
                  StoredCopy& stored)
{
    // Tries stem + ext first, then __1, __2 and so on. Example: stem "S" and ext ".pdf" with S.pdf
    // taken publishes S__1.pdf. Only a taken name moves on; any other rename failure throws with
    // the platform's error text.
    for (int n = 0; n < MAX_NAME_ATTEMPTS; ++n) {
        const QString name = n == 0 ? QString(stem + ext)
                                    : QString(stem + QStringLiteral("__") + QString::number(n) + ext);
        const QString path = QDir(dir).filePath(name);
        const platform::RenameResult moved = platform::rename_no_replace(temp_path, path);
        if (moved.ok) {
            stored.name = name;
            stored.path = path;
            return;
        }
        if (!moved.target_exists)
            throw FileSystemError(QStringLiteral("保存先ファイルを作成できません: %1 (%2)")
                                      .arg(QDir::toNativeSeparators(path), moved.error));
    }
    // Reached only when every one of the MAX_NAME_ATTEMPTS names was taken.
    throw FileSystemError(QStringLiteral("保存先ファイル名を決められません: ")
                          + QDir::toNativeSeparators(QDir(dir).filePath(stem + ext)));
}

/// Copies source into a hidden temporary file in dir, keeping its modification and access
/// times, and computes the SHA-256 of the bytes written. On any failure the partial copy is
/// removed; on success the caller publishes or removes it.
StoredCopy store_copy(const QString& source_path, qint64 expected_size, const QString& dir)
{
    // expected_size is the size the caller measured and checked against the storage limit; the
    // copy must end at exactly that many bytes.
    const QFileInfo info(source_path);
    // Taken before reading, which may move the access time.
    const QDateTime modified = info.lastModified();
    const QDateTime accessed = info.lastRead();

    // Unbuffered reads fill the COPY_BLOCK buffer straight from the file.
    QFile source(source_path);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError(QStringLiteral("ファイルを読み込めません: %1 (%2)")
                                  .arg(QDir::toNativeSeparators(source_path), source.errorString()));

    StoredCopy stored;
    QFile target;
    // Stale copies are cleared before this copy's own temporary file exists, so the new file is
    // never one of those removed.
    remove_stale_temp_copies(dir);
    open_temp_target(target, dir);
    const QString temp_path = target.fileName();
    stored.temp_path = temp_path;
    // Armed only once the temporary file is open. A failure before this point has created nothing
    // to remove.
    PartialTarget guard(target);

    // A context that cannot be created or set up throws while the guard is armed, so the empty
    // temporary file is removed.
    const std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw FileSystemError(QStringLiteral("SHA-256 を計算できません。"));

    const auto write_failed = [&] {
        return FileSystemError(QStringLiteral("ファイルを保存できません: %1 (%2)")
                                   .arg(QDir::toNativeSeparators(temp_path), target.errorString()));
    };
    // One COPY_BLOCK (1 MiB) buffer is reused for every read.
    std::vector<char> buffer(static_cast<size_t>(COPY_BLOCK));
    qint64 total = 0;
    for (;;) {
        // read returns fewer bytes near the end, 0 at end of file and a negative value on error.
        const qint64 got = source.read(buffer.data(), COPY_BLOCK);
        if (got < 0)
            throw FileSystemError(QStringLiteral("ファイルを読み込めません: %1 (%2)")
                                      .arg(QDir::toNativeSeparators(source_path), source.errorString()));
        if (got == 0)
            break;
        // QFile::write may take fewer bytes than asked, so each chunk is written until all of it
        // is out. A result of 0 or less is a failure.
        for (qint64 done = 0; done < got;) {
            const qint64 wrote = target.write(buffer.data() + done, got - done);
            if (wrote <= 0)
                throw write_failed();
            done += wrote;
        }
        // Example: a chunk of 150000 bytes is hashed as 65536, 65536 and 18928 bytes. The digest
        // is the same as for one call over the whole chunk.
        for (qint64 off = 0; off < got; off += HASH_BLOCK)
            EVP_DigestUpdate(ctx.get(), buffer.data() + off, static_cast<size_t>(std::min(HASH_BLOCK, got - off)));
        total += got;
    }
    // A source that shrank or grew while being read was not copied as measured.
    if (total != expected_size)
        throw FileSystemError(QStringLiteral("コピー中にファイルが変更されました: ")
                              + QDir::toNativeSeparators(source_path));
    // The data must be out before the file times are set and the file is closed.
    if (!target.flush())
        throw write_failed();
    // The modification time is always set. The access time is set only when the source reported a
    // valid one.
    if (!target.setFileTime(modified, QFileDevice::FileModificationTime)
        || (accessed.isValid() && !target.setFileTime(accessed, QFileDevice::FileAccessTime)))
        throw FileSystemError(QStringLiteral("ファイルの日時を設定できません: %1 (%2)")
                                  .arg(QDir::toNativeSeparators(temp_path), target.errorString()));
    // Closing can still report a write error, so the state is checked after close and not before.
    target.close();
    if (target.error() != QFileDevice::NoError)
        throw write_failed();

    // For SHA-256 digest_len comes back as 32, which toHex turns into 64 lower-case hex
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1)
        throw FileSystemError(QStringLiteral("SHA-256 を計算できません。"));
    stored.sha256 = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(digest_len)).toHex());
    // Reached only when reading, writing, the size check, the file times and the digest all
    // succeeded.
    guard.release();
    return stored;
}

// Formats a value for the change text of update_incident_info. An empty value shows as
// EMPTY_VALUE, and source_type and priority codes are shown by their labels.
QString shown_value(const QString& field, const QString& value)
{
    if (value.isEmpty())
        return EMPTY_VALUE;
    if (field == QLatin1String("source_type"))
        return SourceType::label(value);
    if (field == QLatin1String("priority"))
        return Priority::label(value);
    return value;
}

// Labels for the change text; a field without a label is shown by its own key.
QString field_label(const QString& field)
{
    static const QMap<QString, QString> labels = {
        {QStringLiteral("title"), QStringLiteral("件名")},
        {QStringLiteral("requester_name"), QStringLiteral("依頼者")},
        {QStringLiteral("requester_email"), QStringLiteral("依頼者メール")},
        {QStringLiteral("requester_department"), QStringLiteral("依頼者部署")},
        {QStringLiteral("source_type"), QStringLiteral("依頼元")},
        {QStringLiteral("category"), QStringLiteral("種別")},
        {QStringLiteral("priority"), QStringLiteral("重要度")},
        {QStringLiteral("due_date"), QStringLiteral("期限")},
    };
    return labels.value(field, field);
}

} // namespace

// The only fields update_incident_info writes, and the order of the lines in its change text.
const QStringList IncidentService::EDITABLE_INFO_FIELDS = {
    QStringLiteral("title"),       QStringLiteral("requester_name"), QStringLiteral("requester_email"),
    QStringLiteral("requester_department"), QStringLiteral("source_type"), QStringLiteral("category"),
    QStringLiteral("priority"),    QStringLiteral("due_date"),
};

// An unset due_date and an unknown field both give an empty string, so callers compare null and
// empty as equal.
QString IncidentService::field_value(const Incident& r, const QString& field)
{
    if (field == QLatin1String("title")) return r.title;
    if (field == QLatin1String("requester_name")) return r.requester_name;
    if (field == QLatin1String("requester_email")) return r.requester_email;
    if (field == QLatin1String("requester_department")) return r.requester_department;
    if (field == QLatin1String("source_type")) return r.source_type;
    if (field == QLatin1String("category")) return r.category;
    if (field == QLatin1String("priority")) return r.priority;
    if (field == QLatin1String("due_date")) return r.due_date.value_or(QString());
    return {};
}

// Example: "  Q3: report. " becomes "  Q3_ report. ", is trimmed to "Q3_ report.", has its space
// turned into '_' ("Q3__report.") and loses the trailing dot: "Q3__report". Truncation runs before
// the trailing trim, so a cut name cannot end in a dot either. A text that ends up empty is stored
// as "untitled".
QString detail::safe_segment(const QString& text, int max_len)
{
    // The '+' makes a run of forbidden characters into one underscore.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\r\\n\\t]+"));
    // Other controls (C0, DEL) no file system of Windows takes: they go.
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    QString s = QString(text).replace(forbidden, QStringLiteral("_")).remove(controls).trimmed();
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    s = first_chars(s, max_len);
    // Windows drops trailing dots and blanks from a name: the folder would not be the one asked
    // for, and paths built from the untrimmed name would miss it.
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.back().isSpace()))
        s.chop(1);
    return s.isEmpty() ? QStringLiteral("untitled") : s;
}

// Examples: "a.tar.gz" gives ("a.tar", ".gz"), "README" gives ("README", "") and "name." gives
// ("name", "."). The extension always keeps its dot; add_file strips it for file_ext.
std::pair<QString, QString> detail::split_ext(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, {}};
    // Leading dots belong to the name (".profile", "..config").
    bool only_dots_before = true;
    for (qsizetype i = 0; i < dot && only_dots_before; ++i)
        only_dots_before = name.at(i) == QLatin1Char('.');
    if (only_dots_before)
        return {name, {}};
    return {name.left(dot), name.mid(dot)};
}

namespace {

/// The note, its `note_added` event and the incident's updated_at, on the caller's transaction.
qint64 record_note(db::Connection& c, qint64 incident_id, const QString& text, const QString& actor)
{
    // The note is stored as an "internal" note. Its id and preview go into the event's meta, and
    // none of this commits unless the caller's transaction does.
    const qint64 note_id = IncidentNoteRepo::add_note(c, incident_id, text, actor, QStringLiteral("internal"));
    MetaJson meta = MetaJson::object();
    meta["note_id"] = note_id;
    meta["preview"] = utf8(first_chars(text, NOTE_PREVIEW_MAX));
    IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::NOTE_ADDED, QStringLiteral("メモを追加しました"),
                                    actor, meta);
    touch(c, incident_id);
    return note_id;
}

} // namespace

// fields lists every field the check found moved, so the caller can name all of them at once.
IncidentConflictError::IncidentConflictError(const QStringList& fields)
    : Error(S::INCIDENT_CONFLICT, "IncidentConflictError"), m_fields(fields)
{
}

// Returns only the id. The incomplete list of register_incident is not passed on.
qint64 IncidentService::create_manual_incident(const InboxConfig& cfg, const ManualIncident& req)
{
    return register_incident(cfg, req).id;
}

RegisteredIncident IncidentService::register_incident(const InboxConfig& cfg, const ManualIncident& req)
{
    // The title is stored trimmed, and one made only of blanks is refused before anything is
    // written.
    const QString title = req.title.trimmed();
    if (title.isEmpty())
        throw ValueError(QStringLiteral("件名は必須です。"));
    // This one reading gives received_at and the year for the number prefix, so both agree.
    const QDateTime now = clock::now();
    const QString received_at = format_timestamp(now);
    const QString given_assignee = req.assigned_to.value_or(QString()).trimmed();
    // An assignee that is missing or only blanks falls back to the registering actor.
    const QString assignee = given_assignee.isEmpty() ? req.actor : given_assignee;
    const QString note = req.initial_note.trimmed();
    const NewIncident values{
        .title = title,
        .source_type = req.source_type,
        .requester_name = req.requester_name,
        .requester_email = req.requester_email,
        .requester_department = req.requester_department,
        .received_at = received_at,
        .registered_by = req.actor,
        .assigned_to = assignee,
        .category = req.category,
        .priority = req.priority,
        .due_date = req.due_date,
        .body_text = req.body_text,
        .status = IncidentStatus::NEW,
        .waiting_on = WaitingOn::LEGAL,
        .source_message_id = req.source_message_id,
        .source_subject = req.source_subject,
        .source_sender = req.source_sender,
        .source_received_at = req.source_received_at,
    };
    // Worked out before the transaction, so a retried write numbers within the same prefix.
    const QString prefix = IncidentRepo::number_prefix(cfg, now.date().year());

    // The row, its `created` event and the first note commit together: a registration either
    // exists with its history or not at all, so a failure here is safe to try again.
    const CreatedIncident created = db::with_retry(cfg, [&](db::Connection& c) {
        // The number is assigned inside the write transaction, so two instances registering at
        // once cannot take the same one.
        const CreatedIncident made = IncidentRepo::create_numbered(c, values, prefix);
        MetaJson meta = MetaJson::object();
        meta["incident_no"] = utf8(made.incident_no);
        meta["source_type"] = utf8(req.source_type);
        meta["category"] = utf8(req.category);
        meta["priority"] = utf8(req.priority);
        IncidentTimelineRepo::add_event(c, made.id, TimelineEvent::CREATED,
                                        QStringLiteral("受付を作成しました（") + made.incident_no + QStringLiteral("：")
                                            + title + QStringLiteral("）"),
                                        req.actor, meta);
        // The initial note is optional: an empty one writes no note and no note_added event.
        if (!note.isEmpty())
            record_note(c, made.id, note, req.actor);
        return made;
    });
    logging::info(lcIncidentService(), QStringLiteral("incident created id=%1 no=%2 by=%3")
                                           .arg(created.id)
                                           .arg(created.incident_no, req.actor));

    // From here on the incident exists: what fails is reported with its id, never thrown, so
    // the caller cannot take it for a registration that did not happen.
    RegisteredIncident result{.id = created.id, .incident_no = created.incident_no};
    // Carries only what incident_folder_path reads: the number and the title as stored.
    Incident shell;
    shell.id = created.id;
    shell.incident_no = created.incident_no;
    shell.title = title;
    try {
        // Runs after the commit, so a failure here cannot undo the registration.
        ensure_incident_folder(cfg, shell);
    } catch (const std::exception& e) {
        logging::error(lcIncidentService(), QStringLiteral("incident folder not created id=%1").arg(created.id), e);
        // Reported in result.incomplete with the exception's text, and logged.
        result.incomplete << S::fill(S::NEW_STEP_FOLDER, {{"detail", QString::fromUtf8(e.what())}});
    }
    return result;
}

qint64 IncidentService::add_note(const InboxConfig& cfg, qint64 incident_id, const QString& note_text,
                                 const QString& actor)
{
    // The note is stored trimmed, and one made only of blanks is refused.
    const QString text = note_text.trimmed();
    if (text.isEmpty())
        throw ValueError(QStringLiteral("メモ本文は必須です。"));
    return db::with_retry(cfg, [&](db::Connection& c) {
        // Checked inside the transaction, so an incident that is gone by the time the write runs
        // is refused, and nothing is written for it.
        require_incident(c, incident_id);
        return record_note(c, incident_id, text, actor);
    });
}

qint64 IncidentService::add_file(const InboxConfig& cfg, qint64 incident_id, const QString& source_path,
                                 const QString& file_kind, const QString& actor, const QString& note)
{
    // The checks run before anything is copied or written, so a refused file leaves no trace.
    const QFileInfo source(source_path);
    if (source_path.isEmpty() || !source.isFile())
        throw FileSystemError(QStringLiteral("ファイルが見つかりません: ") + source_path,
                              std::make_error_code(std::errc::no_such_file_or_directory));
    if (!FileKind::ALL.contains(file_kind))
        throw ValueError(QStringLiteral("未知の file_kind: ") + file_kind);
    // Read outside the transaction only to name the folder and the stored file.
    const Incident incident = require_incident(cfg, incident_id);

    // Measured once and used for the limit check, as the size store_copy must reach, and as
    // size_bytes in the row.
    const qint64 size = source.size();
    // Example: max_file_size_mb = 20 gives 20971520 bytes. With 0 every non-empty file is refused.
    const qint64 limit = qint64(cfg.max_file_size_mb) * 1024 * 1024;
    if (size > limit)
        throw ValueError(file_size_refusal(cfg.max_file_size_mb, source.fileName(), size));

    const QString folder = ensure_incident_folder(cfg, incident);
    const QString target_dir = QDir(folder).filePath(FileKind::folder(file_kind));

    // The name as the user gave it; it is kept in the row and the timeline, while the stored name
    // is built below.
    const QString original_name = source.fileName();
    // Plain names, not a structured binding: lambdas below use ext, which clang before 16 refuses.
    const std::pair<QString, QString> stem_and_ext = detail::split_ext(original_name);
    const QString& source_stem = stem_and_ext.first;
    const QString& ext = stem_and_ext.second;
    // The stored stem is the incident number, the current time as yyyyMMdd_HHmm, the kind's label
    // and the sanitized original stem, joined by underscores. The extension is added unchanged by
    // publish_copy.
    const QString stem = incident.incident_no + QLatin1Char('_')
        + clock::now().toString(QStringLiteral("yyyyMMdd_HHmm")) + QLatin1Char('_') + FileKind::label(file_kind)
        + QLatin1Char('_') + detail::safe_segment(source_stem, STORED_STEM_MAX);
    // Copied and hashed before the transaction starts, so the write lock is not held while a large
    // file is copied.
    StoredCopy stored = store_copy(source.absoluteFilePath(), size, target_dir);

    // Lower-case and without its dot: ".PDF" becomes "pdf", and no extension or a bare "." becomes
    // "".
    const QString file_ext = ext.mid(1).toLower();
    qint64 file_id = 0;
    bool published = false;
    try {
        // Only a complete copy ever carries a stored name, and it takes the name under the write
        // lock right before its row is written: a crash while copying or waiting for the lock
        // leaves at most a hidden temporary file, never a named copy without its row.
        file_id = db::with_retry(cfg, [&](db::Connection& c) {
            // published outlives the lambda, so a retry adds its row under the name already taken
            // and does not publish a second copy.
            if (!published) { // a retried write keeps the name already taken
                publish_copy(stored.temp_path, target_dir, stem, ext, stored);
                published = true;
            }
            // The row records the name and path publish_copy chose, which may carry a "__N"
            // suffix.
            const qint64 id = IncidentFileRepo::add_file(c, NewIncidentFile{
                .incident_id = incident_id,
                .file_kind = file_kind,
                .original_filename = original_name,
                .stored_filename = stored.name,
                .stored_path = stored.path,
                .file_ext = file_ext,
                .mime_type = guess_mime_type(ext),
                .size_bytes = size,
                .sha256 = stored.sha256,
                .uploaded_by = actor,
                .note = note,
            });
            MetaJson meta = MetaJson::object();
            meta["file_id"] = id;
            meta["file_kind"] = utf8(file_kind);
            meta["original_filename"] = utf8(original_name);
            meta["stored_path"] = utf8(stored.path);
            meta["size_bytes"] = size;
            meta["sha256"] = utf8(stored.sha256);
            IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::FILE_ADDED,
                                            QStringLiteral("ファイルを追加しました（") + FileKind::label(file_kind)
                                                + QStringLiteral("：") + original_name + QStringLiteral("）"),
                                            actor, meta);
            // updated_at commits together with the row and its event.
            touch(c, incident_id);
            return id;
        });
    } catch (...) {
        // No copy without its row: a retry of the same file would otherwise leave this one behind
        // and store another under "__1".
        const QString copy = published ? stored.path : stored.temp_path;
        if (!QFile::remove(copy))
            logging::warning(lcIncidentService(), QStringLiteral("stored copy could not be removed: %1").arg(copy));
        throw;
    }

    // Called only after the commit, so the indexer never looks for a file whose row does not
    // exist.
    notify_file_stored(); // its text is read for search on the indexer's thread
    logging::info(lcIncidentService(), QStringLiteral("incident file added incident_id=%1 file_id=%2 kind=%3 name=%4")
                                           .arg(incident_id)
                                           .arg(file_id)
                                           .arg(file_kind, stored.name));
    return file_id;
}

void IncidentService::change_status(const InboxConfig& cfg, qint64 incident_id, const QString& new_status,
                                    const QString& actor, const QString& comment,
                                    const std::optional<QString>& expected_status)
{
    // Refused before the transaction; a known status then decides its waiting-on value.
    if (!IncidentStatus::ALL.contains(new_status))
        throw ValueError(QStringLiteral("未知のステータス: ") + new_status);
    const QString new_waiting = waiting_on_for_status(new_status);
    const bool completing = new_status == IncidentStatus::COMPLETED;
    // Taken once outside the lambda, so a retried write records the same completion time. It is
    // written only when completing.
    const QString completed_at = now_text();

    // The change, its status log and its timeline events commit together. The old values come
    // from the row as the write transaction found it: another instance may have changed it
    // since this one last read it, or already made this very change.
    db::with_retry(cfg, [&](db::Connection& c) {
        // The expected value is compared with the row read inside the write transaction, not with
        // anything read before it.
        const Incident current = require_incident(c, incident_id);
        // With expected_status given, a row whose status differs from it throws
        // IncidentConflictError for "status" and writes nothing.
        if (expected_status && current.status != *expected_status)
            throw IncidentConflictError({QStringLiteral("status")});
        const std::optional<StatusChange> applied = IncidentRepo::change_status(c, StatusChange{
            .incident_id = incident_id,
            .new_status = new_status,
            .new_waiting_on = new_waiting,
            .changed_by = actor,
            .comment = comment,
            .completed_at = completing ? std::optional<QString>(completed_at) : std::nullopt,
        });
        // When the repository reports no change applied, no timeline event is written either.
        if (!applied)
            return;
        // A missing old value becomes empty for the text and the meta.
        const QString old_status = applied->old_status.value_or(QString());
        const QString old_waiting = applied->old_waiting_on.value_or(QString());

        QString text = QStringLiteral("ステータスを変更しました：") + IncidentStatus::label(old_status) + ARROW
            + IncidentStatus::label(new_status);
        if (!comment.trimmed().isEmpty())
            text += QStringLiteral("\nコメント：") + comment.trimmed();
        MetaJson meta = MetaJson::object();
        meta["old_status"] = utf8(old_status);
        meta["new_status"] = utf8(new_status);
        meta["old_waiting_on"] = utf8(old_waiting);
        meta["new_waiting_on"] = utf8(new_waiting);
        meta["comment"] = utf8(comment);
        IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::STATUS_CHANGED, text, actor, meta);

        // The waiting_changed event is added only when the waiting-on value really changes.
        if (old_waiting != new_waiting) {
            MetaJson waiting = MetaJson::object();
            waiting["old_waiting_on"] = utf8(old_waiting);
            waiting["new_waiting_on"] = utf8(new_waiting);
            IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::WAITING_CHANGED,
                                            QStringLiteral("待ち先を変更しました：") + WaitingOn::label(old_waiting)
                                                + ARROW + WaitingOn::label(new_waiting),
                                            actor, waiting);
        }

        MetaJson comment_meta = MetaJson::object();
        comment_meta["comment"] = utf8(comment);
        // At most one of these events follows: completed when completing, withdrawn when
        // withdrawing, and reopened only for any other move away from completed.
        if (completing) {
            IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::COMPLETED,
                                            QStringLiteral("案件を完了しました"), actor, comment_meta);
        } else if (new_status == IncidentStatus::WITHDRAWN) {
            // Checked before reopening: withdrawing a completed matter is no reopening.
            IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::WITHDRAWN,
                                            QStringLiteral("案件を取下げました"), actor, comment_meta);
        } else if (old_status == IncidentStatus::COMPLETED) {
            IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::REOPENED,
                                            QStringLiteral("完了案件を再開しました"), actor, comment_meta);
        }
    });
}

// The same path as change_status with the completed status, including its conflict check.
void IncidentService::complete_incident(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                                        const QString& comment, const std::optional<QString>& expected_status)
{
    change_status(cfg, incident_id, IncidentStatus::COMPLETED, actor, comment, expected_status);
}

// Reopening moves the incident to LEGAL_WORKING. The reopened event appears only when the row was
// completed at the time of the write.
void IncidentService::reopen_incident(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                                      const QString& comment, const std::optional<QString>& expected_status)
{
    change_status(cfg, incident_id, IncidentStatus::LEGAL_WORKING, actor, comment, expected_status);
}

void IncidentService::assign_to(const InboxConfig& cfg, qint64 incident_id, const QString& new_assignee,
                                const QString& actor, const std::optional<QString>& expected_assignee)
{
    // The new assignee is compared trimmed; an empty one clears the column to NULL.
    const QString new_value = new_assignee.trimmed();
    db::with_retry(cfg, [&](db::Connection& c) {
        const Incident current = require_incident(c, incident_id);
        const QString old_value = current.assigned_to.trimmed();
        // Both sides are trimmed, so a difference in blanks alone is no conflict.
        if (expected_assignee && old_value != expected_assignee->trimmed())
            throw IncidentConflictError({QStringLiteral("assigned_to")});
        // The same assignee writes nothing: no update and no event.
        if (old_value == new_value)
            return;
        IncidentRepo::update_fields(c, incident_id,
                                    {{QStringLiteral("assigned_to"),
                                      new_value.isEmpty() ? std::nullopt : std::optional<QString>(new_value)}});
        MetaJson meta = MetaJson::object();
        meta["old_assignee"] = utf8(old_value);
        meta["new_assignee"] = utf8(new_value);
        IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::ASSIGNED,
                                        QStringLiteral("担当者を変更しました：")
                                            + (old_value.isEmpty() ? UNSET_ASSIGNEE : old_value) + ARROW
                                            + (new_value.isEmpty() ? UNSET_ASSIGNEE : new_value),
                                        actor, meta);
    });
}

bool IncidentService::update_incident_info(const InboxConfig& cfg, qint64 incident_id, const FieldMap& updates,
                                           const QString& comment, const QString& actor, const FieldMap& opened)
{
    // Trimmed once; an empty comment adds no line to the text but is still stored in the meta as
    // "".
    const QString trimmed_comment = comment.trimmed();
    QStringList changed;
    // Decided from the row as the write transaction reads it, so the texts name the values that
    // were really replaced; runs again when the write is retried.
    db::with_retry(cfg, [&](db::Connection& c) {
        const Incident incident = require_incident(c, incident_id);
        // Cleared on each run, so after a retry it names only the fields of the run that
        // committed.
        changed.clear();
        // A field the screen changed must still hold what the screen showed; fields it left
        // alone may have moved meanwhile and are not written at all.
        QStringList moved;
        // Only fields both in updates and in opened are checked. Example: the screen showed title
        // "A" and sends "B", while another instance has since stored "C"; title is moved and the
        // whole update is refused.
        for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
            const auto seen = opened.constFind(it.key());
            if (seen != opened.cend()
                && IncidentService::field_value(incident, it.key()).trimmed() != seen.value().value_or(QString()).trimmed())
                moved << it.key();
        }
        if (!moved.isEmpty())
            throw IncidentConflictError(moved);

        QStringList lines = {QStringLiteral("受付情報を更新しました"), QStringLiteral("変更内容：")};
        MetaJson diff = MetaJson::array();
        FieldMap columns;
        // Walks EDITABLE_INFO_FIELDS, so keys of updates outside that list are never written.
        for (const QString& field : EDITABLE_INFO_FIELDS) {
            const auto it = updates.constFind(field);
            if (it == updates.cend())
                continue;
            const QString old_value = IncidentService::field_value(incident, field).trimmed();
            const QString new_value = it.value().value_or(QString()).trimmed();
            // Comparison is on trimmed values, so a change of blanks alone is no change.
            if (old_value == new_value)
                continue;
            // These columns hold a value always; clearing one would only fail in the database.
            if (field == QLatin1String("title") && new_value.isEmpty())
                throw ValueError(QStringLiteral("件名は必須です。"));
            if (field == QLatin1String("source_type") && new_value.isEmpty())
                throw ValueError(QStringLiteral("受付経路は必須です。"));
            // An emptied optional field is written as NULL.
            columns.insert(field, new_value.isEmpty() ? std::nullopt : std::optional<QString>(new_value));
            changed << field;
            lines << QStringLiteral("- ") + field_label(field) + QStringLiteral("：") + shown_value(field, old_value)
                    + ARROW + shown_value(field, new_value);
            MetaJson entry = MetaJson::object();
            entry["field"] = utf8(field);
            entry["old"] = utf8(old_value);
            entry["new"] = utf8(new_value);
            diff.push_back(std::move(entry));
        }
        // With nothing really changed there is no write and no event, and changed stays empty, so
        // the call returns false.
        if (columns.isEmpty())
            return;
        IncidentRepo::update_fields(c, incident_id, columns);
        if (!trimmed_comment.isEmpty())
            lines << QStringLiteral("コメント：") + trimmed_comment;
        MetaJson meta = MetaJson::object();
        meta["diff"] = std::move(diff);
        meta["comment"] = utf8(trimmed_comment);
        IncidentTimelineRepo::add_event(c, incident_id, TimelineEvent::INCIDENT_UPDATED, lines.join(QLatin1Char('\n')),
                                        actor, meta);
    });
    if (changed.isEmpty())
        return false;

    QStringList quotedFields;
    for (const QString& f : changed)
        quotedFields << QLatin1Char('\'') + f + QLatin1Char('\'');
    logging::info(lcIncidentService(), QStringLiteral("incident updated id=%1 fields=[%2] by=%3")
                                           .arg(QString::number(incident_id), quotedFields.join(QStringLiteral(", ")),
                                                actor));
    return true;
}

// Returns nothing for a missing incident. For an existing one the folder and its kind folders are
// created as needed, and failure to create them throws.
std::optional<QString> IncidentService::get_incident_folder(const InboxConfig& cfg, qint64 incident_id)
{
    const auto incident = IncidentRepo::get(cfg, incident_id);
    if (!incident)
        return std::nullopt;
    return ensure_incident_folder(cfg, *incident);
}

// Integrity check of stored files.

namespace {

// Codes written to the event meta; outcome_label gives the texts shown in the event.
QString outcome_code(StoredFileCheck::Outcome outcome)
{
    switch (outcome) {
    case StoredFileCheck::Outcome::Match: return QStringLiteral("match");
    case StoredFileCheck::Outcome::Changed: return QStringLiteral("changed");
    case StoredFileCheck::Outcome::Missing: return QStringLiteral("missing");
    case StoredFileCheck::Outcome::Unreadable: return QStringLiteral("unreadable");
    }
    return {};
}

QString outcome_label(StoredFileCheck::Outcome outcome)
{
    switch (outcome) {
    case StoredFileCheck::Outcome::Match: return QStringLiteral("一致");
    case StoredFileCheck::Outcome::Changed: return QStringLiteral("不一致（内容が変更されています）");
    case StoredFileCheck::Outcome::Missing: return QStringLiteral("ファイルがありません");
    case StoredFileCheck::Outcome::Unreadable: return QStringLiteral("読み取れません");
    }
    return {};
}

} // namespace

// Counts every outcome other than Match: changed, missing and unreadable.
int FilesVerification::problem_count() const
{
    return static_cast<int>(std::count_if(checks.begin(), checks.end(), [](const StoredFileCheck& c) {
        return c.outcome != StoredFileCheck::Outcome::Match;
    }));
}

// Hashes in HASH_BLOCK reads and calls on_block with each block's byte count. on_block returning
// false ends the hashing with no value, just as a read failure does, so a caller that needs to
// tell the two apart keeps its own flag.
std::optional<QString> detail::file_sha256(const QString& path, const std::function<bool(qint64)>& on_block)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> buffer(static_cast<size_t>(HASH_BLOCK));
    for (;;) {
        const qint64 got = file.read(buffer.data(), HASH_BLOCK);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
        if (on_block && !on_block(got))
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(digest_len)).toHex());
}

FilesVerification IncidentService::verify_files(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                                                const VerifyProgress& progress)
{
    // Throws ValueError for a missing incident before any file is listed.
    require_incident(cfg, incident_id);
    const std::vector<IncidentFile> files = IncidentFileRepo::list_files(cfg, incident_id);

    FilesVerification result;
    // No files: an empty, uncancelled result, and no timeline event is written.
    if (files.empty())
        return result;

    // The total follows what lies on disk now, so a grown file still ends at 100 %.
    qint64 total = 0;
    for (const IncidentFile& f : files) {
        const QFileInfo info(f.stored_path);
        if (!f.stored_path.isEmpty() && info.isFile())
            total += info.size();
    }
    qint64 done = 0;
    // A progress callback that declines the start cancels before any file is read, with no event.
    if (progress && !progress(0, total)) {
        result.cancelled = true;
        return result;
    }

    for (const IncidentFile& f : files) {
        StoredFileCheck check{.file_id = f.id,
                              .original_filename = f.original_filename,
                              .stored_path = f.stored_path,
                              .expected_sha256 = f.sha256.toLower()};
        const QFileInfo info(f.stored_path);
        // A file whose stored path is empty, absent or not a regular file is Missing and adds
        // nothing to the progress.
        if (f.stored_path.isEmpty() || !info.exists() || !info.isFile()) {
            check.outcome = StoredFileCheck::Outcome::Missing;
        } else {
            bool stopped = false;
            const auto digest = detail::file_sha256(f.stored_path, [&](qint64 bytes) {
                done += bytes;
                // done is capped at total. Example: a file counted at 100 bytes that has grown to
                // 150 reports 100 of 100, not 150.
                if (progress && !progress(std::min(done, total), total)) {
                    stopped = true;
                    return false;
                }
                return true;
            });
            // A stop discards every check made so far and writes no event.
            if (stopped) {
                result.cancelled = true;
                result.checks.clear();
                return result;
            }
            // A file that could not be opened or read is Unreadable and keeps an empty
            // actual_sha256.
            if (!digest)
                check.outcome = StoredFileCheck::Outcome::Unreadable;
            else {
                check.actual_sha256 = *digest;
                check.outcome = *digest == check.expected_sha256 ? StoredFileCheck::Outcome::Match
                                                                 : StoredFileCheck::Outcome::Changed;
            }
        }
        result.checks.push_back(std::move(check));
    }

    // Example: 3 files with 1 missing give checked = 3, problems = 1 and matched = 2. The text
    // then lists the missing file by its original name.
    const int checked = static_cast<int>(result.checks.size());
    const int problems = result.problem_count();
    QStringList lines;
    if (problems == 0) {
        lines << QStringLiteral("%1 件確認、すべて一致").arg(checked);
    } else {
        lines << QStringLiteral("%1 件確認、%2 件一致、%3 件に問題があります").arg(checked).arg(checked - problems).arg(problems);
        for (const StoredFileCheck& c : result.checks)
            if (c.outcome != StoredFileCheck::Outcome::Match)
                lines << QStringLiteral("・") + c.original_filename + QStringLiteral("：") + outcome_label(c.outcome);
    }
    result.event_text = lines.join(QLatin1Char('\n'));

    // Only problem files are listed in the meta; actual_sha256 stays empty for missing and
    // unreadable ones.
    MetaJson problemList = MetaJson::array();
    for (const StoredFileCheck& c : result.checks) {
        if (c.outcome == StoredFileCheck::Outcome::Match)
            continue;
        MetaJson item = MetaJson::object();
        item["file_id"] = c.file_id;
        item["original_filename"] = utf8(c.original_filename);
        item["stored_path"] = utf8(c.stored_path);
        item["result"] = utf8(outcome_code(c.outcome));
        item["expected_sha256"] = utf8(c.expected_sha256);
        item["actual_sha256"] = utf8(c.actual_sha256);
        problemList.push_back(std::move(item));
    }
    MetaJson meta = MetaJson::object();
    meta["checked"] = checked;
    meta["matched"] = checked - problems;
    meta["problems"] = std::move(problemList);
    // Written through its own connection after every file was checked. A check that was stopped
    // has already returned, so it writes no event.
    IncidentTimelineRepo::add_event(cfg, incident_id, TimelineEvent::FILES_VERIFIED, result.event_text, actor, meta);
    logging::info(lcIncidentService(), QStringLiteral("incident files verified incident_id=%1 checked=%2 problems=%3 by=%4")
                                           .arg(incident_id).arg(checked).arg(problems).arg(actor));
    return result;
}

} // namespace tessary
