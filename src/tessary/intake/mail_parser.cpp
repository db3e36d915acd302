#include "tessary/intake/mail_parser.h"

#include "tessary/intake/dnd_utils.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/intake/gobject_ptr.h"
#include "tessary/intake/tnef_intake.h"
#include "tessary/intake/tnef_reader.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <QCoreApplication>
#include <QEventLoop>

#include <optional>

#include <gmime/gmime.h>

#include <fcntl.h>

#include <memory>
#include <vector>

namespace tessary {

const QStringList EML_EXTS = {QStringLiteral(".eml")};
const QStringList MSG_EXTS = {QStringLiteral(".msg")};

namespace {

Q_LOGGING_CATEGORY(lcMailParser, "tessary.mail_parser")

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

// Body text beyond this many decoded bytes per kind (plain, HTML) is left out: a body of tens of
// megabytes would otherwise be held several times over as it is decoded, joined and stripped.
constexpr qsizetype BODY_LIMIT = 4 * 1024 * 1024;

/// The payload, at most *budget bytes of it; the budget shrinks by what was taken and *cut tells
/// whether anything was left out.
std::optional<QByteArray> payload_bytes(GMimePart* part, qsizetype* budget, bool* cut)
{
    QByteArray bytes;
    const bool had = detail::stream_payload(part, [&](const char* data, qsizetype n) {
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
    detail::PackedBody tnef; // the first winmail.dat's body, for a mail without one of its own
};

/// The plain (not RFC 2231) value of parameter `param` in a raw header value, unquoted; none when
/// the header has no such parameter.
std::optional<QString> raw_parameter(const QByteArray& rawHeader, const QByteArray& param)
{
    const QByteArray raw = QByteArray(rawHeader).replace("\r\n", "").replace('\n', "");
    qsizetype at = 0;
    while ((at = raw.indexOf(';', at)) >= 0) {
        ++at;
        qsizetype p = at;
        while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t'))
            ++p;
        if (raw.mid(p, param.size()).toLower() != param)
            continue;
        p += param.size();
        while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t'))
            ++p;
        if (p >= raw.size() || raw[p] != '=')
            continue; // "filename*=..." or another name that merely starts alike
        ++p;
        while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t'))
            ++p;
        QByteArray value;
        if (p < raw.size() && raw[p] == '"') {
            for (++p; p < raw.size() && raw[p] != '"'; ++p) {
                if (raw[p] == '\\' && p + 1 < raw.size())
                    ++p;
                value += raw[p];
            }
        } else {
            while (p < raw.size() && raw[p] != ';')
                value += raw[p++];
            value = value.trimmed();
        }
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

QString part_filename(GMimePart* part)
{
    const char* name = g_mime_part_get_filename(part);
    const QString gmime = name ? QString::fromUtf8(name) : QString();
    // GMime decodes encoded words in a quoted parameter again and again, so a name whose one
    // decoding is the text of another encoded word came out as that word's content. A plain
    // parameter is therefore taken raw and decoded exactly once here; RFC 2231 forms stay GMime's.
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
    const auto raw_of = [headers](const char* field) -> QByteArray {
        GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, field) : nullptr;
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        return raw ? QByteArray(raw) : QByteArray();
    };
    const QByteArray disposition = raw_of("Content-Disposition");
    std::optional<QString> plain = raw_parameter(disposition, "filename");
    if (!plain && !disposition.toLower().contains("filename*"))
        plain = raw_parameter(raw_of("Content-Type"), "name");
    if (plain && plain->contains(QLatin1String("=?")))
        return detail::decode_header(*plain);
    return gmime;
}

/// A winmail.dat part gives its attachments and stands-by body; one that cannot be read is kept
/// as the attachment it is.
void walk_tnef(MailParseResult& r, GMimePart* part, const QString& type, const QString& filename, BodyPieces& out)
{
    qsizetype budget = detail::TNEF_READ_LIMIT;
    bool cut = false;
    const auto bytes = payload_bytes(part, &budget, &cut);
    detail::PackedBody body;
    if (bytes && !cut && detail::unpack_tnef(r, *bytes, BODY_LIMIT, &body)) {
        if (out.tnef.text.isEmpty() && out.tnef.html.isEmpty())
            out.tnef = body;
        return;
    }
    if (cut)
        r.warnings << S::MAIL_TNEF_TOO_LARGE;
    detail::_save_eml_attachment(r, part, type, filename);
}

/// The mail's own body, or the winmail.dat's when the mail has no text of its own.
std::pair<QString, QString> body_or_tnef(MailParseResult& r, BodyPieces& pieces)
{
    QString text = pieces.text.join(u'\n').trimmed();
    QString html = pieces.html.join(u'\n').trimmed();
    if (text.isEmpty() && html.isEmpty()) {
        text = pieces.tnef.text;
        html = pieces.tnef.html;
        if (pieces.tnef.cut && !pieces.budget.warned)
            r.warnings << body_cut_warning();
    }
    return {text, html};
}

void walk_leaf(MailParseResult& r, GMimePart* part, BodyPieces& out)
{
    GMimeObject* obj = GMIME_OBJECT(part);
    const QString type = lower_mime_type(obj);
    const char* dispRaw = g_mime_object_get_disposition(obj);
    const QString disposition = QString::fromUtf8(dispRaw ? dispRaw : "").trimmed().toLower();
    const QString filename = part_filename(part);
    if (tnef::is_tnef_part(type, filename)) {
        walk_tnef(r, part, type, filename, out);
        return;
    }
    if (disposition == u"attachment" || !filename.isEmpty()) {
        detail::_save_eml_attachment(r, part, type, filename);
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
        return body_or_tnef(r, pieces);
    }
    if (!GMIME_IS_PART(root))
        return {};
    GMimePart* part = GMIME_PART(root);
    const QString type = lower_mime_type(root);
    if (tnef::is_tnef_part(type, part_filename(part))) {
        BodyPieces pieces;
        walk_tnef(r, part, type, part_filename(part), pieces);
        return body_or_tnef(r, pieces);
    }
    // A whole mail that is one non-text part (a lone image or document) is an attachment: read
    // as text it would fill the body with garbage and lose the file.
    if (!type.startsWith(u"text/") && !type.isEmpty()) {
        detail::_save_eml_attachment(r, part, type, part_filename(part));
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
// Containers (multiparts, attached messages) read inside one another, and the longest boundary
// read; RFC 2046 allows 70 characters.
constexpr int MIME_DEPTH_LIMIT = 256;
constexpr int MIME_BOUNDARY_LIMIT = 4096;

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
        // Containers opened inside a part end with its enclosing multipart's next boundary line.
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (m_open.at(i) == rest) {
                m_open.resize(i + 1);
                break;
            }
            if (rest.endsWith("--") && m_open.at(i) == rest.chopped(2)) {
                m_open.resize(i);
                break;
            }
        }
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
        if (name == "content-type") {
            m_contentType = m_field.mid(colon + 1);
            bound_container();
        }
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
            if (m.hasMatch())
                m_open.push_back((m.captured(1) + m.captured(2)).toLatin1());
        }
        m_inHeaders = lower.startsWith(u"message/rfc822") || lower.startsWith(u"message/global");
        if (m_inHeaders)
            m_open.push_back(MESSAGE_MARK);
    }

    /// A container past the nesting limit, or a multipart whose boundary is longer than the
    /// limit, is passed on as an opaque part: what lies above it is read, what lies inside is
    /// not, and the user is told. (GMime itself gives up on about 1,024 levels, or on such a
    /// boundary, and then loses the whole body and every attachment without a word.)
    void bound_container()
    {
        const QByteArray lower = m_contentType.trimmed().toLower();
        const bool container = lower.startsWith("multipart/") || lower.startsWith("message/rfc822")
                               || lower.startsWith("message/global");
        if (!container)
            return;
        static const QRegularExpression boundary(QStringLiteral("boundary\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const auto m = boundary.match(QString::fromLatin1(m_contentType));
        const bool tooLong = m.hasMatch() && QString(m.captured(1) + m.captured(2)).size() > MIME_BOUNDARY_LIMIT;
        const bool tooDeep = m_open.size() >= MIME_DEPTH_LIMIT;
        if (!tooLong && !tooDeep)
            return;
        if (tooDeep && !m_depthWarned) {
            warnings << S::fill(S::MAIL_DEPTH_LIMIT, {{"max", QString::number(MIME_DEPTH_LIMIT)}});
            m_depthWarned = true;
        }
        if (tooLong && !m_boundaryWarned) {
            warnings << S::fill(S::MAIL_BOUNDARY_TOO_LONG, {{"max", QString::number(MIME_BOUNDARY_LIMIT)}});
            m_boundaryWarned = true;
        }
        m_contentType = "application/octet-stream";
        m_field = "Content-Type: application/octet-stream\r\n";
        changed = true;
    }

    static inline const QByteArray MESSAGE_MARK = "\n";

    QIODevice* m_out;
    QSet<QByteArray> m_boundaries;
    QList<QByteArray> m_open; // the containers around the current line: boundaries, MESSAGE_MARK
    bool m_depthWarned = false;
    bool m_boundaryWarned = false;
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
    const qsizetype start = detail::header_start(first.constData(), first.size());
    HeaderBounder scan(nullptr);
    scan.run(file, start);

    LoadedMail mail;
    mail.warnings = scan.warnings;
    mail.headers = detail::read_top_headers(scan.top.constData(), scan.top.size());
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
    detail::ensure_gmime();
    MailParseResult r;
    r.source_path = path;
    r.source_type = QStringLiteral("eml");

    LoadedMail mail;
    try {
        mail = load_message(path);
    } catch (const std::exception& e) {
        r.errors << QStringLiteral(".eml のパースに失敗しました: %1").arg(detail::error_text(e));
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
        r.warnings << QStringLiteral("本文/添付の抽出に一部失敗しました: %1").arg(detail::error_text(e));
        logging::error(lcMailParser(), QStringLiteral("eml body walk failed"), e);
    }
    r.ok = true;
    return r;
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
        r.errors << QStringLiteral(".msg のパースに失敗しました: %1").arg(detail::error_text(e));
        logging::error(lcMailParser(), QStringLiteral(".msg parse failed: %1").arg(path), e);
        return r;
    }
    // Each field on its own: a damaged stream (a looping chain, say) costs that field only.
    const auto read = [&](const QString& field, const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            r.warnings << S::fill(S::MAIL_MSG_FIELD_UNREADABLE, {{"field", field}, {"detail", detail::error_text(e)}});
            logging::error(lcMailParser(), QStringLiteral(".msg field unreadable"), e);
        }
    };
    try {
        r.warnings << m->warnings();
        read(S::MAIL_FIELD_SUBJECT, [&] { r.subject = m->subject(); });
        read(S::MAIL_FIELD_SENDER, [&] {
            const auto [name, address] = detail::split_sender(m->sender());
            r.from_name = name;
            r.from_email = address;
        });
        if (r.from_email.isEmpty()) {
            try {
                r.from_email = m->sender_address().trimmed();
            } catch (...) {
            }
        }
        read(S::MAIL_FIELD_RECIPIENTS, [&] {
            r.to = m->to();
            r.cc = m->cc();
        });
        read(S::MAIL_FIELD_DATE, [&] { r.date = m->date(); });
        read(S::MAIL_FIELD_BODY, [&] { r.body_text = m->body(); });
        try {
            r.body_html = m->html_body();
        } catch (...) {
            r.body_html.clear();
        }
        // A body kept only as compressed RTF is the body.
        if (r.body_text.trimmed().isEmpty() && r.body_html.trimmed().isEmpty()) {
            const detail::PackedBody rtf = detail::body_from_compressed_rtf(r, m->rtf_compressed(), BODY_LIMIT);
            r.body_text = rtf.text;
            r.body_html = rtf.html;
            if (rtf.cut)
                r.warnings << body_cut_warning();
        }
        detail::PackedBody tnefBody;
        const int count = m->attachment_count();
        for (int i = 0; i < count; ++i) {
            try {
                const msg::MsgAttachment att = m->attachment(i);
                const QString attName = !att.long_filename.isEmpty() ? att.long_filename : att.short_filename;
                detail::PackedBody body;
                if (!att.embedded_message && att.data && tnef::is_tnef_part(att.mime_type, attName)
                    && att.data->size() <= detail::TNEF_READ_LIMIT && detail::unpack_tnef(r, *att.data, BODY_LIMIT, &body)) {
                    if (tnefBody.text.isEmpty() && tnefBody.html.isEmpty())
                        tnefBody = body;
                    continue;
                }
                detail::save_msg_attachment(r, att, i + 1);
            } catch (const std::exception& e) {
                r.warnings << QStringLiteral("添付の抽出に失敗しました: %1").arg(detail::error_text(e));
                logging::error(lcMailParser(), QStringLiteral(".msg attachment save failed"), e);
            }
        }
        if (r.body_text.trimmed().isEmpty() && r.body_html.trimmed().isEmpty()) {
            r.body_text = tnefBody.text;
            r.body_html = tnefBody.html;
            if (tnefBody.cut)
                r.warnings << body_cut_warning();
        }
        r.ok = true;
    } catch (const std::exception& e) {
        r.errors << QStringLiteral(".msg 解析中にエラー: %1").arg(detail::error_text(e));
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

QString replace_noncharacters(QString text)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        qsizetype len = 1;
        char32_t cp = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(ch, text.at(i + 1));
            len = 2;
        }
        const bool bad = (ch.isSurrogate() && len == 1) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
        if (bad) {
            out += QStringView(text).mid(copied, i - copied);
            out += QChar(QChar::ReplacementCharacter);
            copied = i + len;
        }
        i += len - 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

namespace {

MailParseResult parse_by_extension(const QString& path, int max_file_size_mb)
{
    const QString ext = last_extension(path).toLower();
    if (EML_EXTS.contains(ext) || MSG_EXTS.contains(ext)) {
        // Measured before a byte is read: a huge file is refused at once, not after parsing it.
        if (const QString refusal = check_file_size(path, max_file_size_mb); !refusal.isEmpty()) {
            MailParseResult r;
            r.source_path = path;
            r.source_type = ext.mid(1);
            r.errors << refusal;
            return r;
        }
    }
    if (EML_EXTS.contains(ext))
        return parse_eml(path);
    if (MSG_EXTS.contains(ext))
        return parse_msg(path);
    MailParseResult r;
    r.source_path = path;
    r.errors << QStringLiteral("対応外の形式です。");
    return r;
}

} // namespace

MailParseResult parse_mail(const QString& path, int max_file_size_mb)
{
    MailParseResult r = parse_by_extension(path, max_file_size_mb);
    // A mail may carry U+FFFE or U+FFFF (an encoded word can hold any code point): they are no
    // text, and no XML file the incident ends up in could hold them.
    for (QString* field : {&r.subject, &r.from_name, &r.from_email, &r.to, &r.cc, &r.date, &r.body_text, &r.body_html})
        *field = replace_noncharacters(std::move(*field));
    return r;
}

MailParseResult parse_mail_on_worker(const QString& path, int max_file_size_mb, qsizetype stack_bytes)
{
    MailParseResult result;
    std::unique_ptr<QThread> worker(QThread::create([&result, &path, max_file_size_mb] {
        try {
            result = parse_mail(path, max_file_size_mb);
        } catch (const std::exception& e) {
            logging::error(lcMailParser(), QStringLiteral("mail parse failed: %1").arg(path), e);
            result = MailParseResult();
            result.source_path = path;
            result.source_type = last_extension(path).mid(1).toLower();
            result.errors = {QStringLiteral("メール解析中に例外が発生しました。")};
        }
    }));
    worker->setStackSize(uint(stack_bytes));
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
        worker->start();
        if (!worker->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        worker->start();
    }
    worker->wait();
    return result;
}

} // namespace tessary
