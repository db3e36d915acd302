#include "tessary/intake/mail_parser.h"

#include "tessary/intake/dnd_utils.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/intake/gobject_ptr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <gmime/gmime.h>

#include <fcntl.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tessary {

const QStringList EML_EXTS = {QStringLiteral(".eml")};
const QStringList MSG_EXTS = {QStringLiteral(".msg")};

namespace {

Q_LOGGING_CATEGORY(lcMailParser, "tessary.mail_parser")

void ensure_gmime()
{
    // Once per process, on first use: GMime must not be set up from a static initialiser.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

/// The message of a failure as the user reads it: ours carry Japanese text, others their what().
QString error_text(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const Error*>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

QString three_digits(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

/// Offset of the first header line: past an mbox "From " separator line and past blanks that
/// some writers put before the first header.
qsizetype header_start(const char* data, qsizetype size)
{
    qsizetype pos = 0;
    qsizetype afterFrom = 5;
    while (afterFrom < size && (data[afterFrom] == ' ' || data[afterFrom] == '\t'))
        ++afterFrom;
    // "From " opening an mbox entry, unlike a "From  :" field with blanks before its colon.
    if (size >= 5 && memcmp(data, "From ", 5) == 0 && afterFrom < size && data[afterFrom] != ':') {
        const void* nl = memchr(data, '\n', size_t(size));
        pos = nl ? static_cast<const char*>(nl) - data + 1 : size;
    }
    while (pos < size && (data[pos] == ' ' || data[pos] == '\t'))
        ++pos;
    return pos;
}

/// The top-level header fields, read from the raw bytes: first occurrence per lower-cased name,
/// unfolded. Lines without a field name are taken as a broken fold of the field before them
/// (senders that forget the leading blank), and blanks before the colon are allowed.
QHash<QByteArray, QByteArray> read_top_headers(const char* data, qsizetype size)
{
    QHash<QByteArray, QByteArray> fields;
    QByteArray current;
    qsizetype pos = header_start(data, size);
    static const QRegularExpression fieldName(QStringLiteral("^([\\x21-\\x39\\x3b-\\x7e]+)[ \\t]*:"));
    while (pos < size) {
        const void* nl = memchr(data + pos, '\n', size_t(size - pos));
        const qsizetype end = nl ? static_cast<const char*>(nl) - data : size;
        QByteArray line(data + pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line.at(0) == ' ' || line.at(0) == '\t') {
            if (!current.isEmpty())
                fields[current].append(line);
            continue;
        }
        const auto m = fieldName.match(QLatin1String(line));
        if (!m.hasMatch()) {
            if (!current.isEmpty())
                fields[current].append(line);
            continue;
        }
        const QByteArray name = line.left(m.capturedLength(1)).toLower();
        const QByteArray value = line.mid(m.capturedLength(0));
        if (fields.contains(name)) {
            current = QByteArray("\n");  // a repeated field: its value is not used
            fields[current].clear();
        } else {
            current = name;
            fields.insert(name, value);
        }
    }
    fields.remove("\n");
    return fields;
}

QString lower_mime_type(GMimeObject* obj)
{
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (!ct)
        return QStringLiteral("text/plain");
    char* type = g_mime_content_type_get_mime_type(ct);
    const QString result = QString::fromUtf8(type ? type : "text/plain").toLower();
    g_free(type);
    return result;
}

/// Streams the payload of a part with its transfer encoding undone, chunk by chunk, so that a
/// large attachment never sits in memory whole. Returns false when the part carries no payload.
bool stream_payload(GMimePart* part, const std::function<bool(const char*, qsizetype)>& sink)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return false;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream)
        return false;
    GPtr<GMimeFilter> filter;
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        filter.reset(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(wrapper), FALSE));
        break;
    default:
        break;
    }
    constexpr size_t CHUNK = 1024 * 1024;
    // The sink answers false when it wants no more.
    const auto feed = [&](char* data, size_t n) {
        if (!filter)
            return sink(data, qsizetype(n));
        char* out = nullptr;
        size_t outLen = 0, outPrespace = 0;
        g_mime_filter_filter(filter.get(), data, n, 0, &out, &outLen, &outPrespace);
        return outLen == 0 || sink(out, qsizetype(outLen));
    };
    if (g_mime_stream_reset(stream) == -1)
        throw Error(QStringLiteral("添付データの位置を戻せませんでした"));
    std::vector<char> buffer(CHUNK);
    // A bounded file stream reports reading at its end as an error: ask for the end first.
    while (!g_mime_stream_eos(stream)) {
        const auto n = g_mime_stream_read(stream, buffer.data(), buffer.size());
        if (n < 0)
            throw Error(QStringLiteral("添付データを読み取れませんでした"));
        if (n == 0)
            break;
        if (!feed(buffer.data(), size_t(n)))
            return true;
    }
    if (filter) {
        char* out = nullptr;
        size_t outLen = 0, outPrespace = 0;
        char none = 0;
        g_mime_filter_complete(filter.get(), &none, 0, 0, &out, &outLen, &outPrespace);
        if (outLen)
            sink(out, qsizetype(outLen));
    }
    return true;
}

// Body text beyond this many decoded bytes per kind (plain, HTML) is left out: a body of tens of
// megabytes would otherwise be held several times over as it is decoded, joined and stripped.
constexpr qsizetype BODY_LIMIT = 4 * 1024 * 1024;

/// The payload, at most *budget bytes of it; the budget shrinks by what was taken and *cut tells
/// whether anything was left out.
std::optional<QByteArray> payload_bytes(GMimePart* part, qsizetype* budget, bool* cut)
{
    QByteArray bytes;
    const bool had = stream_payload(part, [&](const char* data, qsizetype n) {
        const qsizetype take = std::min(n, *budget - bytes.size());
        bytes.append(data, take);
        if (take < n) {
            *cut = true;
            return false;
        }
        return true;
    });
    if (!had)
        return std::nullopt;
    *budget -= bytes.size();
    return bytes;
}

QString reader_missing_warning(const QString& reason)
{
    return QStringLiteral(".msg ファイルは解析しませんでした。Outlook .msg の読み取り機能がインストールされていません"
                          "（%1）。このファイルは元メールとして保存されます。")
        .arg(reason);
}

/// Writes one attachment into the result's folder under a free name. The folder and the file
/// are made only with the first byte, and a failed write leaves no partial file behind.
class AttachmentWriter
{
public:
    AttachmentWriter(MailParseResult& result, const QString& name) : m_result(result), m_name(name) {}
    ~AttachmentWriter()
    {
        if (m_file.isOpen()) {
            m_file.close();
            m_file.remove();
        }
    }

    void write(const char* data, qsizetype n)
    {
        if (n <= 0)
            return;
        m_size += n;
        if (m_failed)
            return;
        if (!m_file.isOpen())
            open_target();
        if (!m_failed && m_file.write(data, n) != n) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
    }

    /// Closes the file; on a failure removes what was written and returns the failure's text.
    QString finish()
    {
        if (m_file.isOpen() && !m_failed && !m_file.flush()) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
        if (m_file.isOpen())
            m_file.close();
        if (m_failed) {
            m_file.remove();
            return m_failure.isEmpty() ? QStringLiteral("書き込みに失敗しました") : m_failure;
        }
        return {};
    }

    /// Bytes handed in (all of them written unless finish() reports a failure).
    qint64 size() const { return m_size; }
    QString path() const { return m_file.fileName(); }

private:
    void open_target()
    {
        // A folder failure propagates: it ends the whole extraction, not just this attachment.
        const QString folder = m_result.ensure_tmp_dir();
        const QDir dir(folder);
        const QString stem = stem_of(m_name);
        const QString ext = last_extension(m_name);
        QString candidate = m_name;
        if (QFileInfo::exists(dir.filePath(candidate))) {
            // Numbering goes on where the last attachment of this name stopped: thousands of
            // attachments of one name would otherwise probe from "__1" each time.
            int& next = m_result.next_collision_number(m_name);
            int i = std::max(next, 1);
            const auto numbered = [&](int n) {
                return detail::fit_file_name(stem, ext, QStringLiteral("__") + QString::number(n));
            };
            while (QFileInfo::exists(dir.filePath(numbered(i))))
                ++i;
            candidate = numbered(i);
            next = i + 1;
        }
        const QString target = QDir::cleanPath(dir.filePath(candidate));
        // Whatever name the mail carried, the file must land directly in our folder.
        if (candidate.contains(u'/') || candidate.contains(u'\\') || candidate == u"."
            || candidate == u".." || QFileInfo(target).absolutePath() != QFileInfo(folder).absoluteFilePath()) {
            m_failed = true;
            m_failure = QStringLiteral("保存先が一時フォルダの外になります");
            return;
        }
        m_file.setFileName(target);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
    }

    MailParseResult& m_result;
    QString m_name;
    QFile m_file;
    qint64 m_size = 0;
    bool m_failed = false;
    QString m_failure;
};

/// The dangerous and temporary-name checks shared by .eml and .msg; true when the name may be kept.
bool passes_name_checks(MailParseResult& r, const QString& filename)
{
    if (is_dangerous(filename)) {
        r.warnings << QStringLiteral("実行ファイル添付を除外しました：%1").arg(filename);
        return false;
    }
    if (is_office_temp(filename) || is_temp_ext(filename)) {
        r.warnings << QStringLiteral("一時ファイル添付を除外しました：%1").arg(filename);
        return false;
    }
    return true;
}

QString extension_for_type(const QString& contentType)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(contentType);
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return QStringLiteral(".") + type.preferredSuffix();
    return QStringLiteral(".bin");
}

void _save_eml_attachment(MailParseResult& r, GMimePart* part, const QString& contentType,
                          const QString& rawName)
{
    // GMime has already decoded the name: decoding again would turn a name whose text merely
    // looks like an encoded word into another name.
    QString name = rawName.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("attachment_") + three_digits(int(r.attachments.size()) + 1)
               + extension_for_type(contentType);
    const QString filename = detail::sanitize_filename(name);
    if (!passes_name_checks(r, filename))
        return;

    AttachmentWriter writer(r, filename);
    bool hadPayload = false;
    try {
        hadPayload = stream_payload(part, [&](const char* d, qsizetype n) {
            writer.write(d, n);
            return true;
        });
    } catch (const FileSystemError&) {
        throw;
    } catch (const std::exception& e) {
        writer.finish();
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, error_text(e));
        logging::error(lcMailParser(), QStringLiteral("eml attachment save failed"), e);
        return;
    }
    if (!hadPayload) {
        r.warnings << QStringLiteral("添付の payload を取得できませんでした：%1").arg(filename);
        return;
    }
    if (writer.size() == 0) {
        r.warnings << QStringLiteral("0 バイト添付をスキップしました：%1").arg(filename);
        return;
    }
    const QString failure = writer.finish();
    if (!failure.isEmpty()) {
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, failure);
        return;
    }
    r.attachments << MailAttachment{filename, writer.path(), writer.size(), contentType};
}

QString body_cut_warning()
{
    return QStringLiteral("本文が大きすぎるため、先頭の %1 MB だけを取り込みました（全文は元メールで確認できます）")
        .arg(BODY_LIMIT / (1024 * 1024));
}

/// What the body may still take, per kind, and whether a warning about a cut was given.
struct BodyBudget
{
    qsizetype text = BODY_LIMIT;
    qsizetype html = BODY_LIMIT;
    bool warned = false;
};

QString decode_text_part(MailParseResult& r, GMimePart* part, bool* hasPayload, qsizetype* budget, bool* warned)
{
    bool cut = false;
    const auto bytes = payload_bytes(part, budget, &cut);
    if (cut && !*warned) {
        r.warnings << body_cut_warning();
        *warned = true;
    }
    *hasPayload = bytes.has_value();
    if (!bytes)
        return {};
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    return detail::decode_charset(*bytes, charset ? QString::fromUtf8(charset) : QStringLiteral("utf-8"));
}

struct BodyPieces
{
    QStringList text;
    QStringList html;
    BodyBudget budget;
};

QString part_filename(GMimePart* part)
{
    const char* name = g_mime_part_get_filename(part);
    return name ? QString::fromUtf8(name) : QString();
}

void walk_leaf(MailParseResult& r, GMimePart* part, BodyPieces& out)
{
    GMimeObject* obj = GMIME_OBJECT(part);
    const QString type = lower_mime_type(obj);
    const char* dispRaw = g_mime_object_get_disposition(obj);
    const QString disposition = QString::fromUtf8(dispRaw ? dispRaw : "").trimmed().toLower();
    const QString filename = part_filename(part);
    if (disposition == u"attachment" || !filename.isEmpty()) {
        _save_eml_attachment(r, part, type, filename);
        return;
    }
    // Only text and HTML reach the body; other unnamed inline parts are dropped, so they are
    // not decoded at all.
    if (type != u"text/plain" && type != u"text/html")
        return;
    const bool plain = type == u"text/plain";
    bool hasPayload = false;
    const QString text = decode_text_part(r, part, &hasPayload, plain ? &out.budget.text : &out.budget.html,
                                          &out.budget.warned);
    if (!hasPayload)
        return;
    (plain ? out.text : out.html) << text;
}

/// Depth first in document order, at any depth: the walk keeps its own stack, so a deeply
/// nested mail neither overflows ours nor loses its innermost attachments.
void walk_tree(MailParseResult& r, GMimeObject* root, BodyPieces& out)
{
    std::vector<GMimeObject*> pending{root};
    while (!pending.empty()) {
        GMimeObject* obj = pending.back();
        pending.pop_back();
        if (!obj)
            continue;
        if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                pending.push_back(g_mime_multipart_get_part(mp, i));
        } else if (GMIME_IS_MESSAGE_PART(obj)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
            if (inner)
                pending.push_back(g_mime_message_get_mime_part(inner));
        } else if (GMIME_IS_PART(obj)) {
            walk_leaf(r, GMIME_PART(obj), out);
        }
    }
}

/// Gives (text body, HTML body) and saves attachments on the way.
std::pair<QString, QString> _walk_eml_body(MailParseResult& r, GMimeMessage* message)
{
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root)
        return {};
    if (GMIME_IS_MULTIPART(root) && g_mime_multipart_get_count(GMIME_MULTIPART(root)) == 0
        && !g_mime_object_get_content_type_parameter(root, "boundary")) {
        // A multipart without a boundary holds no parts; its text would otherwise be lost.
        // (Asking GMime for the boundary would invent one, so the parameter is read instead.)
        const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(root));
        const char* charset = g_mime_object_get_content_type_parameter(root, "charset");
        return {detail::decode_charset(QByteArray(prologue ? prologue : ""),
                                       charset ? QString::fromUtf8(charset) : QString()).trimmed(),
                QString()};
    }
    if (GMIME_IS_MULTIPART(root) || GMIME_IS_MESSAGE_PART(root)) {
        BodyPieces pieces;
        walk_tree(r, root, pieces);
        return {pieces.text.join(u'\n').trimmed(), pieces.html.join(u'\n').trimmed()};
    }
    if (!GMIME_IS_PART(root))
        return {};
    GMimePart* part = GMIME_PART(root);
    const QString type = lower_mime_type(root);
    // A whole mail that is one non-text part (a lone image or document) is an attachment: read
    // as text it would fill the body with garbage and lose the file.
    if (!type.startsWith(u"text/") && !type.isEmpty()) {
        _save_eml_attachment(r, part, type, part_filename(part));
        return {};
    }
    bool hasPayload = false;
    BodyBudget budget;
    const QString text = decode_text_part(r, part, &hasPayload, &budget.text, &budget.warned);
    if (text.isEmpty())
        return {};
    if (type == u"text/html")
        return {QString(), text.trimmed()};
    return {text.trimmed(), QString()};
}

struct LoadedMail
{
    std::unique_ptr<QTemporaryFile> copy;  // a bounded copy the message is read from; goes last
    GPtr<GMimeMessage> message;
    QHash<QByteArray, QByteArray> headers;
    QStringList warnings;
};

// GMime takes time that grows with the square of a header's length, and recurses once per
// nested address group; a mail can carry megabytes in one field. Fields are cut here, before
// either GMime or our own decoding sees them. Real fields stay far below these sizes (a To of
// 2,000 recipients is about 60 KB).
constexpr qsizetype HEADER_FIELD_LIMIT = 64 * 1024;
constexpr qsizetype HEADER_BLOCK_LIMIT = 2 * 1024 * 1024;

bool is_address_field(const QByteArray& lowerName)
{
    static const QList<QByteArray> names = {"from", "to", "cc", "bcc", "reply-to", "sender",
                                            "resent-from", "resent-to", "resent-cc", "resent-bcc",
                                            "resent-sender", "return-path", "disposition-notification-to"};
    return names.contains(lowerName);
}

/// Lines of a file through one buffer: a line longer than the limit comes in pieces, so no
/// line is ever held whole, and no line costs an allocation of the limit's size.
class LineReader
{
public:
    explicit LineReader(QFile& file) : m_file(file) {}

    /// The next line with its line end, or the next max bytes of a longer line; empty at the end.
    QByteArray next(qsizetype max)
    {
        for (;;) {
            const qsizetype nl = m_buf.indexOf('\n', m_pos);
            if (nl >= 0 && nl - m_pos + 1 <= max)
                return take(nl - m_pos + 1);
            if (m_buf.size() - m_pos >= max)
                return take(max);
            if (m_eof)
                return take(m_buf.size() - m_pos);
            m_buf.remove(0, m_pos);
            m_pos = 0;
            const QByteArray chunk = m_file.read(256 * 1024);
            if (chunk.isEmpty()) {
                if (m_file.error() != QFileDevice::NoError)
                    throw FileSystemError(QStringLiteral("ファイルを読み取れませんでした（%1）").arg(m_file.errorString()));
                m_eof = true;
            }
            m_buf.append(chunk);
        }
    }

private:
    QByteArray take(qsizetype n)
    {
        QByteArray out = m_buf.mid(m_pos, n);
        m_pos += n;
        return out;
    }

    QFile& m_file;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    bool m_eof = false;
};

/// Bounds every header block that GMime will parse: the mail's own, each MIME part's (after a
/// boundary line of a multipart seen so far) and each attached message's. A field longer than
/// HEADER_FIELD_LIMIT is cut, a block beyond HEADER_BLOCK_LIMIT loses its further fields, and
/// nested address groups are flattened. Reads line by line, so that a huge line never sits in
/// memory whole; writes the bounded mail to `out` when one is given.
class HeaderBounder
{
public:
    explicit HeaderBounder(QIODevice* out) : m_out(out) {}

    QByteArray top;          ///< the mail's own header block, bounded, ending with its blank line
    bool changed = false;    ///< whether anything was cut or flattened
    QStringList warnings;

    void run(QFile& in, qint64 start)
    {
        if (!in.seek(start))
            throw FileSystemError(QStringLiteral("ファイルを読み取れませんでした（%1）").arg(in.errorString()));
        LineReader lines(in);
        for (;;) {
            // A line, or the next piece of a line longer than a field may be.
            const QByteArray line = lines.next(HEADER_FIELD_LIMIT + 1);
            if (line.isEmpty())
                break;
            const bool lineStart = m_lineStart;
            m_lineStart = line.endsWith('\n');
            if (m_inHeaders)
                header_line(line, lineStart);
            else
                body_line(line, lineStart);
        }
        if (m_inHeaders)
            end_block(QByteArray());
    }

private:
    void put(const QByteArray& bytes)
    {
        if (m_inTop)
            top.append(bytes);
        if (m_out)
            m_out->write(bytes);
    }

    void body_line(const QByteArray& line, bool lineStart)
    {
        put(line);
        if (!lineStart || !line.startsWith("--") || m_boundaries.isEmpty())
            return;
        QByteArray rest = line.mid(2);
        while (!rest.isEmpty() && (rest.endsWith('\n') || rest.endsWith('\r') || rest.endsWith(' ') || rest.endsWith('\t')))
            rest.chop(1);
        // A part's headers follow its boundary line; a closing line ("--b--") ends the parts.
        if (m_boundaries.contains(rest))
            m_inHeaders = true;
    }

    void header_line(const QByteArray& line, bool lineStart)
    {
        if (lineStart && (line == "\n" || line == "\r\n")) {
            end_block(line);
            return;
        }
        // A line not starting with a blank starts a field; one without a name is taken as part
        // of the field before it (as our own field reading does), so it cannot escape the bound.
        if (lineStart && line.at(0) != ' ' && line.at(0) != '\t' && (line.indexOf(':') > 0 || m_field.isEmpty()))
            finish_field();
        if (m_fieldCut)
            return;
        if (m_field.size() + line.size() > HEADER_FIELD_LIMIT) {
            m_field.append(line.left(HEADER_FIELD_LIMIT - m_field.size()));
            m_fieldCut = true;
        } else {
            m_field.append(line);
        }
    }

    void finish_field()
    {
        if (m_field.isEmpty())
            return;
        const qsizetype colon = m_field.indexOf(':');
        const QByteArray name = m_field.left(colon < 0 ? 0 : colon).trimmed().toLower();
        if (m_fieldCut) {
            // Cut at a whole UTF-8 character, then end the field's line again.
            qsizetype end = std::min(m_field.size(), HEADER_FIELD_LIMIT);
            while (end > 0 && (uchar(m_field.at(end - 1)) & 0xC0) == 0x80)
                --end;
            if (end > 0 && uchar(m_field.at(end - 1)) >= 0xC0)
                --end;
            m_field.truncate(end);
            while (m_field.endsWith('\r') || m_field.endsWith('\n'))
                m_field.chop(1);
            m_field.append("\r\n");
            changed = true;
            if (!m_cutNames.contains(name) && m_cutNames.size() < 10) {
                m_cutNames.insert(name);
                const QString shown = QString::fromLatin1(name.left(60));
                warnings << QStringLiteral("ヘッダー「%1」が長すぎるため、先頭の %2 KB だけを読み取りました")
                                .arg(shown.isEmpty() ? QStringLiteral("?") : shown)
                                .arg(HEADER_FIELD_LIMIT / 1024);
            }
        }
        if (is_address_field(name)) {
            const QByteArray flat = detail::flatten_address_groups(m_field);
            if (flat != m_field) {
                changed = true;
                m_field = flat;
            }
        }
        if (name == "content-type")
            m_contentType = m_field.mid(colon + 1);
        if (m_blockBytes + m_field.size() > HEADER_BLOCK_LIMIT) {
            if (!m_blockWarned)
                warnings << QStringLiteral("ヘッダーが大きすぎるため、%1 KB を超える部分を読み飛ばしました")
                                .arg(HEADER_BLOCK_LIMIT / 1024);
            m_blockWarned = true;
            changed = true;
        } else {
            m_blockBytes += m_field.size();
            put(m_field);
        }
        m_field.clear();
        m_fieldCut = false;
    }

    void end_block(const QByteArray& blankLine)
    {
        finish_field();
        if (blankLine.isEmpty() && m_inTop)
            put("\r\n");
        put(blankLine);
        m_inTop = false;
        m_blockBytes = 0;
        // What the block's type says comes next: parts behind a boundary, or the headers of an
        // attached message right away.
        static const QRegularExpression boundary(QStringLiteral("boundary\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const QString type = QString::fromLatin1(m_contentType).simplified();
        m_contentType.clear();
        const QString lower = type.toLower();
        if (lower.startsWith(u"multipart/")) {
            const auto m = boundary.match(type);
            if (m.hasMatch() && m_boundaries.size() < 100000)
                m_boundaries.insert((m.captured(1) + m.captured(2)).toLatin1());
        }
        m_inHeaders = lower.startsWith(u"message/rfc822") || lower.startsWith(u"message/global");
    }

    QIODevice* m_out;
    QSet<QByteArray> m_boundaries;
    QSet<QByteArray> m_cutNames;
    QByteArray m_field;
    QByteArray m_contentType;
    qsizetype m_blockBytes = 0;
    bool m_fieldCut = false;
    bool m_blockWarned = false;
    bool m_inHeaders = true;
    bool m_inTop = true;
    bool m_lineStart = true;
};

LoadedMail load_message(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("ファイルを開けませんでした（%1）").arg(file.errorString()));
    if (file.size() == 0)
        throw Error(QStringLiteral("ファイルが空です"));
    const QByteArray first = file.read(64 * 1024);
    if (first.isEmpty() && file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("ファイルを読み取れませんでした（%1）").arg(file.errorString()));
    // The parser starts at the first header: an mbox separator line or blanks before it would
    // make it refuse the whole file.
    const qsizetype start = header_start(first.constData(), first.size());
    HeaderBounder scan(nullptr);
    scan.run(file, start);

    LoadedMail mail;
    mail.warnings = scan.warnings;
    mail.headers = read_top_headers(scan.top.constData(), scan.top.size());
    // A hostile mail is parsed from a bounded copy; any other straight from its file, so that a
    // large mail never sits in memory whole.
    QString parsePath = path;
    qint64 parseStart = start;
    if (scan.changed) {
        mail.copy = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("tessary_mail_XXXXXX.eml")));
        QTemporaryFile& bounded = *mail.copy;
        if (!bounded.open())
            throw FileSystemError(QStringLiteral("一時ファイルを作成できませんでした（%1）").arg(bounded.errorString()));
        HeaderBounder copy(&bounded);
        copy.run(file, start);
        if (!bounded.flush())
            throw FileSystemError(QStringLiteral("一時ファイルに書き込めませんでした（%1）").arg(bounded.errorString()));
        parsePath = bounded.fileName();
        parseStart = 0;
    }
    file.close();

    GError* err = nullptr;
    char* fsName = g_filename_from_utf8(parsePath.toUtf8().constData(), -1, nullptr, nullptr, nullptr);
    GPtr<GMimeStream> stream(fsName ? g_mime_stream_fs_open(fsName, O_RDONLY, 0, &err) : nullptr);
    g_free(fsName);
    if (!stream) {
        const QString reason = err && err->message ? QString::fromUtf8(err->message) : QStringLiteral("不明なエラー");
        if (err)
            g_error_free(err);
        throw FileSystemError(QStringLiteral("ファイルを開けませんでした（%1）").arg(reason));
    }
    GPtr<GMimeStream> body(parseStart > 0 ? g_mime_stream_substream(stream.get(), parseStart, -1) : nullptr);
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(body ? body.get() : stream.get()));
    mail.message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!mail.message)
        throw Error(QStringLiteral("メールとして解釈できませんでした"));
    return mail;
}

MailParseResult parse_eml(const QString& path)
{
    ensure_gmime();
    MailParseResult r;
    r.source_path = path;
    r.source_type = QStringLiteral("eml");

    LoadedMail mail;
    try {
        mail = load_message(path);
    } catch (const std::exception& e) {
        r.errors << QStringLiteral(".eml のパースに失敗しました: %1").arg(error_text(e));
        logging::error(lcMailParser(), QStringLiteral(".eml parse failed: %1").arg(path), e);
        return r;
    }
    r.warnings << mail.warnings;
    const auto field = [&](const char* name) { return QString::fromUtf8(mail.headers.value(name)); };
    r.subject = detail::decode_header(field("subject"));
    const auto [name, address] = detail::split_sender(field("from"));
    r.from_email = address.trimmed();
    r.from_name = name.isEmpty() ? r.from_email : name;
    r.to = detail::decode_header(field("to"));
    r.cc = detail::decode_header(field("cc"));
    r.date = detail::format_date(field("date"));
    // Folding may split the identifier over lines; a runaway header identifies nothing.
    QString message_id = field("message-id");
    message_id.remove(QRegularExpression(QStringLiteral("\\s+")));
    if (message_id.size() <= 998)
        r.message_id = message_id;

    try {
        auto [text, html] = _walk_eml_body(r, mail.message.get());
        r.body_text = text;
        r.body_html = html;
        if (r.body_text.isEmpty() && !r.body_html.isEmpty())
            r.body_text = _strip_html(r.body_html);
    } catch (const std::exception& e) {
        r.body_text.clear();
        r.body_html.clear();
        r.warnings << QStringLiteral("本文/添付の抽出に一部失敗しました: %1").arg(error_text(e));
        logging::error(lcMailParser(), QStringLiteral("eml body walk failed"), e);
    }
    r.ok = true;
    return r;
}

void save_msg_attachment(MailParseResult& r, const msg::MsgAttachment& att, int position)
{
    QString filename;
    if (att.embedded_message) {
        // A forwarded mail inside the mail is kept as a .msg file of its own.
        QString raw = !att.long_filename.isEmpty() ? att.long_filename
                      : !att.display_name.isEmpty() ? att.display_name
                                                    : att.short_filename;
        filename = raw.isEmpty() ? QStringLiteral("attachment_") + three_digits(position) + QStringLiteral(".msg")
                                 : detail::sanitize_filename(raw);
        if (last_extension(filename).toLower() != u".msg")
            filename = detail::sanitize_filename(filename + QStringLiteral(".msg"));
    } else {
        const QString raw = !att.long_filename.isEmpty() ? att.long_filename
                            : !att.short_filename.isEmpty() ? att.short_filename
                                                            : att.display_name;
        filename = raw.isEmpty() ? QStringLiteral("attachment_") + three_digits(position) + QStringLiteral(".bin")
                                 : detail::sanitize_filename(raw);
    }
    if (!passes_name_checks(r, filename))
        return;
    if (!att.data || att.data->isEmpty()) {
        r.warnings << QStringLiteral("0 バイト/空添付をスキップしました：%1").arg(filename);
        return;
    }
    AttachmentWriter writer(r, filename);
    writer.write(att.data->constData(), att.data->size());
    const QString failure = writer.finish();
    if (!failure.isEmpty()) {
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, failure);
        return;
    }
    QString type = att.mime_type;
    if (type.isEmpty() && att.embedded_message)
        type = QStringLiteral("application/vnd.ms-outlook");
    r.attachments << MailAttachment{filename, writer.path(), writer.size(), type};
}

MailParseResult parse_msg(const QString& path)
{
    MailParseResult r;
    r.source_path = path;
    r.source_type = QStringLiteral("msg");

    if (!msg::is_msg_reader_available()) {
        r.warnings << reader_missing_warning(msg::msg_reader_unavailable_reason());
        return r;
    }
    std::unique_ptr<msg::MsgMessage> m;
    try {
        m = msg::MsgMessage::open(path);
    } catch (const std::exception& e) {
        r.errors << QStringLiteral(".msg のパースに失敗しました: %1").arg(error_text(e));
        logging::error(lcMailParser(), QStringLiteral(".msg parse failed: %1").arg(path), e);
        return r;
    }
    try {
        r.subject = m->subject();
        const auto [name, address] = detail::split_sender(m->sender());
        r.from_name = name;
        r.from_email = address;
        if (r.from_email.isEmpty()) {
            try {
                r.from_email = m->sender_address().trimmed();
            } catch (...) {
            }
        }
        r.to = m->to();
        r.cc = m->cc();
        r.date = m->date();
        r.body_text = m->body();
        try {
            r.body_html = m->html_body();
        } catch (...) {
            r.body_html.clear();
        }
        const int count = m->attachment_count();
        for (int i = 0; i < count; ++i) {
            try {
                save_msg_attachment(r, m->attachment(i), i + 1);
            } catch (const std::exception& e) {
                r.warnings << QStringLiteral("添付の抽出に失敗しました: %1").arg(error_text(e));
                logging::error(lcMailParser(), QStringLiteral(".msg attachment save failed"), e);
            }
        }
        r.ok = true;
    } catch (const std::exception& e) {
        r.errors << QStringLiteral(".msg 解析中にエラー: %1").arg(error_text(e));
        logging::error(lcMailParser(), QStringLiteral(".msg analyze failed"), e);
    }
    try {
        m->close();
    } catch (...) {
    }
    return r;
}

} // namespace

bool is_mail_file(const QString& path)
{
    const QString ext = last_extension(path).toLower();
    return EML_EXTS.contains(ext) || MSG_EXTS.contains(ext);
}

MailParseResult parse_mail(const QString& path)
{
    const QString ext = last_extension(path).toLower();
    if (EML_EXTS.contains(ext))
        return parse_eml(path);
    if (MSG_EXTS.contains(ext))
        return parse_msg(path);
    MailParseResult r;
    r.source_path = path;
    r.errors << QStringLiteral("対応外の形式です。");
    return r;
}

namespace detail {

namespace {

/// Removes RFC 5322 comments (nested, with escapes) outside quoted strings; the comments' texts
/// are handed back in order.
QString strip_comments(const QString& text, QStringList* comments = nullptr)
{
    QString out;
    QString current;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (depth == 0) {
            if (quoted) {
                out += c;
                if (c == u'\\' && i + 1 < text.size())
                    out += text.at(++i);
                else if (c == u'"')
                    quoted = false;
            } else if (c == u'"') {
                quoted = true;
                out += c;
            } else if (c == u'(') {
                depth = 1;
                current.clear();
            } else {
                out += c;
            }
        } else if (c == u'\\' && i + 1 < text.size()) {
            current += text.at(++i);
        } else if (c == u'(') {
            ++depth;
            current += c;
        } else if (c == u')') {
            if (--depth == 0) {
                if (comments)
                    *comments << current;
                out += u' ';
            } else {
                current += c;
            }
        } else {
            current += c;
        }
    }
    return out;
}

QString unquote(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        name = name.mid(1, name.size() - 2);
        name.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return name.trimmed();
}

QString compact_address(QString address)
{
    address = address.trimmed();
    // Obsolete syntax allows blanks around the dots of an address.
    if (!address.contains(u'"'))
        address.remove(QRegularExpression(QStringLiteral("\\s+")));
    return address;
}

} // namespace

QString decode_charset(const QByteArray& bytes, const QString& charset)
{
    QString name = charset.trimmed().toLower();
    if (name.startsWith(u'"') && name.endsWith(u'"') && name.size() >= 2)
        name = name.mid(1, name.size() - 2).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("utf-8");
    // ASCII is a subset of UTF-8: 8-bit text mislabelled as ASCII is nearly always UTF-8, and
    // true ASCII reads the same either way.
    if (name == u"us-ascii" || name == u"ascii" || name == u"ansi_x3.4-1968")
        name = QStringLiteral("utf-8");
    // Mail software writes Shift_JIS but means Microsoft's code page 932 (NEC and IBM extensions).
    else if (name == u"shift_jis" || name == u"shift-jis" || name == u"sjis" || name == u"x-sjis"
             || name == u"cp932" || name == u"ms932" || name == u"windows-31j" || name == u"ms_kanji")
        name = QStringLiteral("windows-31j");
    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    // The bytes are the whole text: a character cut off at the end must show as U+FFFD, but a
    // decoder keeps it waiting, unseen, for bytes that never come. A line end after the text
    // flushes it in every byte-oriented charset, and is taken off again.
    const bool wide = name.contains(u"16") || name.contains(u"32") || name.startsWith(u"ucs");
    QString text;
    if (!wide) {
        text = decoder.decode(QByteArray(bytes + '\n'));
        if (text.endsWith(u'\n'))
            text.chop(1);
        else
            text.clear();
    }
    if (wide || (text.isEmpty() && !bytes.isEmpty())) {
        decoder.resetState();
        text = decoder.decode(bytes);
    }
    // Some decoders mark bad bytes with SUB instead of U+FFFD.
    if (text.contains(QChar(0x1A)) && !bytes.contains('\x1a'))
        text.replace(QChar(0x1A), QChar(QChar::ReplacementCharacter));
    return text;
}

QString decode_header(const QByteArray& value)
{
    return decode_header(QString::fromUtf8(value));
}

QString decode_header(const QString& value)
{
    if (value.isEmpty())
        return {};
    static const QRegularExpression encodedWord(
        QStringLiteral("=\\?([^?\\s]*)\\?([BbQq])\\?([^?]*)\\?="));
    struct Piece
    {
        bool encoded = false;
        QString charset;
        QByteArray bytes;
        QString text;
    };
    QList<Piece> pieces;
    qsizetype pos = 0;
    auto it = encodedWord.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString plain = value.mid(pos, m.capturedStart() - pos);
        const bool betweenWords = !pieces.isEmpty() && pieces.last().encoded && plain.trimmed().isEmpty();
        if (!plain.isEmpty() && !betweenWords)
            pieces.append({false, {}, {}, plain});
        QString charset = m.captured(1).toLower();
        const qsizetype star = charset.indexOf(u'*');
        if (star >= 0)
            charset.truncate(star);
        const QByteArray payload = m.captured(3).toLatin1();
        QByteArray bytes;
        if (m.captured(2).compare(u"b", Qt::CaseInsensitive) == 0) {
            bytes = QByteArray::fromBase64(payload);
        } else {
            for (qsizetype i = 0; i < payload.size(); ++i) {
                const char c = payload.at(i);
                if (c == '_') {
                    bytes.append(' ');
                } else if (c == '=' && i + 2 < payload.size() && isxdigit(uchar(payload.at(i + 1)))
                           && isxdigit(uchar(payload.at(i + 2)))) {
                    // Only "=" and two hex digits is an escape; a number parser would also take
                    // "=+1", "=-1" or "= 4".
                    bytes.append(char(QByteArray::fromHex(payload.mid(i + 1, 2)).at(0)));
                    i += 2;
                } else {
                    bytes.append(c);
                }
            }
        }
        // Adjacent words in one charset are joined first: senders split multibyte characters
        // across words.
        if (!pieces.isEmpty() && pieces.last().encoded && pieces.last().charset == charset) {
            // ISO-2022 words each switch back to ASCII at their end; a decoder takes the switch
            // followed at once by the next word's switch as an error, so drop the pair.
            QByteArray& joined = pieces.last().bytes;
            if (charset.startsWith(u"iso-2022") && joined.endsWith("\x1b(B") && bytes.startsWith('\x1b'))
                joined.chop(3);
            joined.append(bytes);
        }
        else
            pieces.append({true, charset, bytes, {}});
        pos = m.capturedEnd();
    }
    if (pos < value.size())
        pieces.append({false, {}, {}, value.mid(pos)});

    QString out;
    for (const Piece& p : pieces)
        out += p.encoded ? decode_charset(p.bytes, p.charset) : p.text;
    return out.trimmed();
}

QString format_date(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    ensure_gmime();
    // Comments and blanks around the time's colons are legal but confuse the date parser.
    static const QRegularExpression colon(QStringLiteral("\\s*:\\s*"));
    const QString bare = strip_comments(text).replace(colon, QStringLiteral(":")).simplified();
    GDateTime* dt = g_mime_utils_header_decode_date(bare.toUtf8().constData());
    if (!dt)
        return text;
    const QString stamp = QStringLiteral("%1-%2-%3T%4:%5:%6")
                              .arg(g_date_time_get_year(dt), 4, 10, QLatin1Char('0'))
                              .arg(g_date_time_get_month(dt), 2, 10, QLatin1Char('0'))
                              .arg(g_date_time_get_day_of_month(dt), 2, 10, QLatin1Char('0'))
                              .arg(g_date_time_get_hour(dt), 2, 10, QLatin1Char('0'))
                              .arg(g_date_time_get_minute(dt), 2, 10, QLatin1Char('0'))
                              .arg(g_date_time_get_second(dt), 2, 10, QLatin1Char('0'));
    g_date_time_unref(dt);

    // GMime reads "-0000", a missing zone and unknown names alike as UTC; only the written zone
    // tells whether an offset is known.
    const QStringList tokens = bare.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return stamp;
    const QString zone = tokens.last();
    static const QRegularExpression numeric(QStringLiteral("^([+-])(\\d\\d)(\\d\\d)$"));
    const auto m = numeric.match(zone);
    if (m.hasMatch()) {
        if (zone == u"-0000")
            return stamp;
        return stamp + m.captured(1) + m.captured(2) + u':' + m.captured(3);
    }
    static const QMap<QString, QString> named = {
        {QStringLiteral("UT"), QStringLiteral("+00:00")},  {QStringLiteral("GMT"), QStringLiteral("+00:00")},
        {QStringLiteral("EST"), QStringLiteral("-05:00")}, {QStringLiteral("EDT"), QStringLiteral("-04:00")},
        {QStringLiteral("CST"), QStringLiteral("-06:00")}, {QStringLiteral("CDT"), QStringLiteral("-05:00")},
        {QStringLiteral("MST"), QStringLiteral("-07:00")}, {QStringLiteral("MDT"), QStringLiteral("-06:00")},
        {QStringLiteral("PST"), QStringLiteral("-08:00")}, {QStringLiteral("PDT"), QStringLiteral("-07:00")},
    };
    const auto found = named.constFind(zone.toUpper());
    return found != named.cend() ? stamp + *found : stamp;
}

std::pair<QString, QString> split_sender(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    QStringList comments;
    const QString decoded = decode_header(strip_comments(text, &comments));
    if (decoded.isEmpty())
        return {};
    // The common form "Name <address>" is split here, so that a decoded name holding a comma or
    // other specials stays whole.
    static const QRegularExpression angle(QStringLiteral("^([^<>]*)<([^<>]*)>\\s*$"));
    const auto m = angle.match(decoded);
    if (m.hasMatch())
        return {unquote(m.captured(1)), compact_address(m.captured(2))};
    ensure_gmime();
    const QByteArray utf8 = flatten_address_groups(decoded.toUtf8());
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    const int count = list ? internet_address_list_length(list.get()) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* addr = internet_address_list_get_address(list.get(), i);
        if (INTERNET_ADDRESS_IS_GROUP(addr)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(addr));
            if (!members || internet_address_list_length(members) == 0)
                continue;
            addr = internet_address_list_get_address(members, 0);
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(addr))
            continue;
        const char* name = internet_address_get_name(addr);
        const char* mailbox = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(addr));
        QString display = QString::fromUtf8(name ? name : "").trimmed();
        // "address (Name)": the old way of giving a display name.
        if (display.isEmpty() && !comments.isEmpty())
            display = decode_header(comments.last());
        return {display, compact_address(QString::fromUtf8(mailbox ? mailbox : ""))};
    }
    return {QString(), decoded.contains(u'@') ? compact_address(decoded) : QString()};
}

QByteArray flatten_address_groups(const QByteArray& value)
{
    QByteArray out = value;
    int groupDepth = 0;
    int commentDepth = 0;
    bool quoted = false;
    bool angle = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char c = out.at(i);
        if (c == '\\' && (quoted || commentDepth > 0)) {
            ++i;
        } else if (quoted) {
            quoted = c != '"';
        } else if (commentDepth > 0) {
            commentDepth += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (angle) {
            angle = c != '>';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            commentDepth = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == ':') {
            if (groupDepth > 0)
                out[i] = ' ';
            else
                groupDepth = 1;
        } else if (c == ';') {
            groupDepth = 0;
        }
    }
    return out;
}

QString fit_file_name(const QString& stem, const QString& ext, const QString& suffix, int max_bytes)
{
    // Most file systems count a name's bytes (255), Windows counts UTF-16 units (255); UTF-8
    // bytes are never fewer than either. A short extension stays whole so the file still opens
    // with its program; a long one is cut from the end like the rest of the name.
    constexpr int SHORT_EXT_BYTES = 32;
    const auto bytes = [](const QString& s) { return qsizetype(s.toUtf8().size()); };
    const qsizetype extBytes = bytes(ext);
    if (bytes(stem) + bytes(suffix) + extBytes <= max_bytes)
        return stem + suffix + ext;
    QString head = stem;
    QString tail = ext;
    if (extBytes > SHORT_EXT_BYTES) {
        head = stem + ext;
        tail.clear();
    }
    const qsizetype budget = max_bytes - bytes(suffix) - bytes(tail);
    // Cut at a whole code point: never half a surrogate pair.
    qsizetype used = 0;
    qsizetype keep = 0;
    while (keep < head.size()) {
        const bool pair = head.at(keep).isHighSurrogate() && keep + 1 < head.size()
                          && head.at(keep + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype n = bytes(head.mid(keep, units));
        if (used + n > budget)
            break;
        used += n;
        keep += units;
    }
    return head.left(keep) + suffix + tail;
}

namespace {

/// Characters a name must not carry: path and shell specials, control characters, and the
/// invisible direction marks that make "txt.exe" read as "exe.txt".
bool is_unsafe_name_char(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return true;
    switch (c) {
    case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
    case 0x2066: case 0x2067: case 0x2068: case 0x2069: case 0xFEFF:
        return true;
    default:
        return false;
    }
}

/// Windows opens the device instead of a file for these names, with any extension after them.
bool is_device_name(const QString& name)
{
    QString base = name.section(u'.', 0, 0);
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(u"COM") || base.startsWith(u"LPT"))) {
        const QChar d = base.at(3);
        return (d >= u'0' && d <= u'9') || d == QChar(0xB9) || d == QChar(0xB2) || d == QChar(0xB3);
    }
    return false;
}

} // namespace

QString strip_trailing_dots_and_blanks(QString name)
{
    // Windows drops these when it opens a file, so "evil.exe ." is "evil.exe" there.
    while (!name.isEmpty() && (name.endsWith(u'.') || name.back().isSpace()))
        name.chop(1);
    return name;
}

QString sanitize_filename(const QString& name)
{
    QString s;
    s.reserve(name.size());
    bool inRun = false;
    for (const char32_t c : QStringView(name).toUcs4()) {
        if (is_unsafe_name_char(c)) {
            if (!inRun)
                s += u'_';
            inRun = true;
            continue;
        }
        inRun = false;
        s += QString::fromUcs4(&c, 1);
    }
    s = s.trimmed();
    qsizetype dots = 0;
    while (dots < s.size() && s.at(dots) == u'.')
        ++dots;
    s.remove(0, dots);
    s = strip_trailing_dots_and_blanks(s);
    if (s.isEmpty())
        return QStringLiteral("attachment.bin");
    if (is_device_name(s))
        s.prepend(u'_');
    const QList<uint> points = s.toUcs4();
    if (points.size() > 200) {
        const QString ext = last_extension(s);
        const QList<uint> stem = stem_of(s).toUcs4();
        s = QString::fromUcs4(reinterpret_cast<const char32_t*>(stem.constData()), std::min<qsizetype>(stem.size(), 180)) + ext;
    }
    s = fit_file_name(stem_of(s), last_extension(s));
    // A cut can end the name in a dot or blank again.
    s = strip_trailing_dots_and_blanks(s);
    return s.isEmpty() ? QStringLiteral("attachment.bin") : s;
}

} // namespace detail

} // namespace tessary
