#include "tessary/intake/tnef_reader.h"

#include "tessary/core/strings.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/rtf_decoder.h"

#include <QRegularExpression>
#include <QtEndian>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tessary::tnef {

namespace {

constexpr quint32 TNEF_SIGNATURE = 0x223E9F78;
constexpr quint8 LVL_MESSAGE = 1;
constexpr quint8 LVL_ATTACHMENT = 2;

// Attribute identifiers (the low word; the high word repeats the attribute's type).
constexpr quint16 ATT_SUBJECT = 0x8004;
constexpr quint16 ATT_BODY = 0x800C;
constexpr quint16 ATT_ATTACH_DATA = 0x800F;
constexpr quint16 ATT_ATTACH_TITLE = 0x8010;
constexpr quint16 ATT_ATTACH_REND_DATA = 0x9002;
constexpr quint16 ATT_MSG_PROPS = 0x9003;
constexpr quint16 ATT_ATTACHMENT = 0x9005;
constexpr quint16 ATT_OEM_CODEPAGE = 0x9007;

// MAPI property types and identifiers.
constexpr quint16 PT_STRING8 = 0x001E;
constexpr quint16 PT_UNICODE = 0x001F;
constexpr quint16 PT_BINARY = 0x0102;
constexpr quint16 PT_OBJECT = 0x000D;
constexpr quint16 PT_LONG = 0x0003;
constexpr quint16 MV_FLAG = 0x1000;

constexpr quint16 PR_SUBJECT = 0x0037;
constexpr quint16 PR_BODY = 0x1000;
constexpr quint16 PR_RTF_COMPRESSED = 0x1009;
constexpr quint16 PR_HTML = 0x1013;
constexpr quint16 PR_DISPLAY_NAME = 0x3001;
constexpr quint16 PR_ATTACH_DATA = 0x3701;
constexpr quint16 PR_ATTACH_FILENAME = 0x3704;
constexpr quint16 PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr quint16 PR_ATTACH_MIME_TAG = 0x370E;
constexpr quint16 PR_INTERNET_CPID = 0x3FDE;

// IID_IMessage: the object is a message attached to the message.
constexpr uchar IID_IMESSAGE[16] = {0x07, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

/// The stream or a property block ends before what it declares.
struct Truncated
{
};

/// Reads little-endian values within [p, end); never past it.
class Cursor
{
public:
    Cursor(const uchar* p, const uchar* end) : m_p(p), m_end(end) {}

    qsizetype remaining() const { return m_end - m_p; }
    const uchar* pos() const { return m_p; }

    void need(qint64 n) const
    {
        if (n < 0 || n > remaining())
            throw Truncated{};
    }
    quint16 u16()
    {
        need(2);
        const quint16 v = qFromLittleEndian<quint16>(m_p);
        m_p += 2;
        return v;
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = qFromLittleEndian<quint32>(m_p);
        m_p += 4;
        return v;
    }
    const uchar* take(qint64 n)
    {
        need(n);
        const uchar* at = m_p;
        m_p += n;
        return at;
    }
    /// Values in property blocks are padded to four bytes; a missing pad at the very end is forgiven.
    void pad(qint64 n)
    {
        const qint64 extra = (4 - (n & 3)) & 3;
        m_p += std::min<qint64>(extra, remaining());
    }

private:
    const uchar* m_p;
    const uchar* m_end;
};

/// One property value worth keeping: the bytes of a string, binary or object.
struct PropValue
{
    quint16 type = 0;
    QByteArray bytes;
    quint32 number = 0; // for PT_LONG
};

/// Bytes of a fixed-size value in a property block (after padding); -1 for a variable or unknown type.
int fixed_size(quint16 type)
{
    switch (type) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B:
        return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040:
        return 8;
    case 0x0048:
        return 16;
    default:
        return -1;
    }
}

bool is_variable(quint16 type)
{
    return type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_OBJECT;
}

/// The properties of one attMsgProps / attAttachment block that we use, by identifier. Named
/// properties and multi-valued ones are passed over. Throws Truncated on a damaged block; what
/// was read until then stays in *out.
void read_properties(const uchar* p, const uchar* end, std::map<quint16, PropValue>* out, bool* unknownType)
{
    Cursor c(p, end);
    const quint32 count = c.u32();
    for (quint32 i = 0; i < count; ++i) {
        const quint16 type = c.u16();
        const quint16 id = c.u16();
        if (id >= 0x8000) {
            c.take(16); // the property set's GUID
            const quint32 kind = c.u32();
            if (kind == 0) {
                c.u32();
            } else {
                const quint32 len = c.u32();
                c.take(len);
                c.pad(len);
            }
        }
        const quint16 base = type & ~MV_FLAG;
        const bool multi = (type & MV_FLAG) != 0;
        const int fixed = fixed_size(base);
        if (fixed < 0 && !is_variable(base)) {
            // An unknown type has no known size: nothing after it can be found.
            *unknownType = true;
            return;
        }
        // Variable-length values carry a count even when single-valued.
        quint32 values = 1;
        if (multi || fixed < 0)
            values = c.u32();
        if (fixed >= 0) {
            c.need(qint64(values) * fixed);
            if (!multi && base == PT_LONG)
                (*out)[id] = PropValue{type, {}, qFromLittleEndian<quint32>(c.pos())};
            c.take(qint64(values) * fixed);
            continue;
        }
        // Each variable value has at least its length field: a count beyond that is a lie.
        c.need(qint64(values) * 4);
        for (quint32 v = 0; v < values; ++v) {
            const quint32 len = c.u32();
            const uchar* data = c.take(len);
            c.pad(len);
            if (!multi && v == 0)
                (*out)[id] = PropValue{base, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(len)), 0};
        }
    }
}

QString strip_nuls(QString s)
{
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

QString eight_bit(QByteArray b, int codepage)
{
    const qsizetype nul = b.indexOf('\0');
    if (nul >= 0)
        b.truncate(nul);
    return detail::decode_charset(b, detail::codepage_charset(codepage));
}

std::optional<QString> string_prop(const std::map<quint16, PropValue>& props, quint16 id, int codepage)
{
    const auto it = props.find(id);
    if (it == props.end())
        return std::nullopt;
    const PropValue& v = it->second;
    if (v.type == PT_UNICODE)
        return strip_nuls(QString::fromUtf16(reinterpret_cast<const char16_t*>(v.bytes.constData()), v.bytes.size() / 2));
    if (v.type == PT_STRING8 || v.type == PT_BINARY)
        return eight_bit(v.bytes, codepage);
    return std::nullopt;
}

QString html_text(const PropValue& v, const std::map<quint16, PropValue>& props, int codepage)
{
    if (v.type == PT_UNICODE)
        return strip_nuls(QString::fromUtf16(reinterpret_cast<const char16_t*>(v.bytes.constData()), v.bytes.size() / 2));
    // Binary HTML is in the internet code page, else in the charset its meta tag names.
    QString charset;
    const auto cpid = props.find(PR_INTERNET_CPID);
    if (cpid != props.end() && cpid->second.type == PT_LONG && cpid->second.number > 0)
        charset = detail::codepage_charset(int(cpid->second.number));
    if (charset.isEmpty()) {
        static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset=[\"']?([A-Za-z0-9_.:-]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
        const auto m = meta.match(QString::fromLatin1(v.bytes.left(4096)));
        charset = m.hasMatch() ? m.captured(1) : detail::codepage_charset(codepage);
    }
    QByteArray b = v.bytes;
    while (b.endsWith('\0'))
        b.chop(1);
    return detail::decode_charset(b, charset);
}

/// A record left out for its checksum: the attachment it belongs to (0-based; -1 for the
/// message) and its attribute.
struct Lost
{
    qsizetype attachment;
    quint16 id;
};

/// Records named one by one in the warnings; any beyond get one general warning.
constexpr size_t MAX_LOST_NAMED = 20;

/// What a lost record held, in the user's words: "件名", "添付 2 件目（見積書.pdf）のデータ".
QString lost_part(const Lost& l, const QList<TnefAttachment>& attachments)
{
    const QString hex = QStringLiteral("0x%1").arg(l.id, 4, 16, QLatin1Char('0'));
    if (l.attachment < 0) {
        switch (l.id) {
        case ATT_SUBJECT: return S::MAIL_TNEF_PART_SUBJECT;
        case ATT_BODY: return S::MAIL_TNEF_PART_BODY;
        case ATT_MSG_PROPS: return S::MAIL_TNEF_PART_MSG_PROPS;
        default: return S::fill(S::MAIL_TNEF_PART_MSG_ATTR, {{"id", hex}});
        }
    }
    const QString n = QString::number(l.attachment + 1);
    QString owner = S::fill(S::MAIL_TNEF_PART_ATTACHMENT, {{"n", n}});
    if (l.attachment < attachments.size()) {
        const TnefAttachment& a = attachments.at(l.attachment);
        const QString name = !a.long_filename.isEmpty() ? a.long_filename : !a.title.isEmpty() ? a.title : a.display_name;
        if (!name.isEmpty())
            owner = S::fill(S::MAIL_TNEF_PART_ATTACHMENT_NAMED, {{"n", n}, {"name", name}});
    }
    switch (l.id) {
    case ATT_ATTACH_REND_DATA: return S::fill(S::MAIL_TNEF_PART_REND, {{"owner", owner}});
    case ATT_ATTACH_TITLE: return S::fill(S::MAIL_TNEF_PART_TITLE, {{"owner", owner}});
    case ATT_ATTACH_DATA: return S::fill(S::MAIL_TNEF_PART_DATA, {{"owner", owner}});
    case ATT_ATTACHMENT: return S::fill(S::MAIL_TNEF_PART_PROPS, {{"owner", owner}});
    default: return S::fill(S::MAIL_TNEF_PART_ATTR, {{"owner", owner}, {"id", hex}});
    }
}

} // namespace

bool is_tnef_part(const QString& contentType, const QString& filename)
{
    const QString type = contentType.trimmed().toLower();
    if (type == u"application/ms-tnef" || type == u"application/vnd.ms-tnef")
        return true;
    return filename.trimmed().compare(QStringLiteral("winmail.dat"), Qt::CaseInsensitive) == 0;
}

TnefMessage read_tnef(const QByteArray& bytes)
{
    const auto* begin = reinterpret_cast<const uchar*>(bytes.constData());
    Cursor c(begin, begin + bytes.size());
    if (bytes.size() < 6 || qFromLittleEndian<quint32>(begin) != TNEF_SIGNATURE)
        throw TnefError(S::MAIL_TNEF_NOT_TNEF);
    c.take(6); // signature and legacy key

    TnefMessage msg;
    // Values below are views into the stream; the message keeps it alive.
    msg.source = bytes;
    int codepage = 1252;
    std::map<quint16, PropValue> msgProps;
    bool unknownWarned = false;
    bool tooMany = false;
    TnefAttachment* current = nullptr;
    std::vector<std::map<quint16, PropValue>> attachProps;
    // The attributes the current attachment holds, and whether the rendering record that would
    // begin the next one failed its checksum.
    std::set<quint16> held;
    bool renderingLost = false;
    std::vector<Lost> lost;

    const auto stop = [&](qsizetype offset) {
        msg.warnings << S::fill(S::MAIL_TNEF_CUT, {{"offset", QString::number(offset)}});
    };
    // A property block read as far as it goes; a type we do not know, or a cut, is told once.
    const auto read_block = [&](const uchar* from, quint32 length, std::map<quint16, PropValue>* into) {
        bool unknown = false;
        try {
            read_properties(from, from + length, into, &unknown);
        } catch (const Truncated&) {
            unknown = true;
        }
        if (unknown && !unknownWarned) {
            msg.warnings << S::MAIL_TNEF_PROPERTIES;
            unknownWarned = true;
        }
    };

    while (c.remaining() > 0) {
        const qsizetype offset = c.pos() - begin;
        // Level, identifier and length, then the data and its checksum.
        if (c.remaining() < 11) {
            stop(offset);
            break;
        }
        const quint8 level = *c.take(1);
        const quint32 attr = c.u32();
        const quint32 length = c.u32();
        if ((level != LVL_MESSAGE && level != LVL_ATTACHMENT) || qint64(length) + 2 > c.remaining()) {
            stop(offset);
            break;
        }
        const uchar* data = c.take(length);
        const quint16 checksum = c.u16();
        quint32 sum = 0;
        for (quint32 i = 0; i < length; ++i)
            sum += data[i];
        const quint16 id = quint16(attr & 0xFFFF);
        if (quint16(sum & 0xFFFF) != checksum) {
            // The record is left out; the attachment it belongs to is named in the warning.
            qsizetype attachment = -1;
            if (level == LVL_ATTACHMENT) {
                const bool starts = id == ATT_ATTACH_REND_DATA || !current || renderingLost || held.count(id) != 0;
                attachment = msg.attachments.size() - (starts ? 0 : 1);
                renderingLost = renderingLost || id == ATT_ATTACH_REND_DATA;
            }
            if (lost.size() <= MAX_LOST_NAMED)
                lost.push_back(Lost{attachment, id});
            continue;
        }
        const QByteArray value = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(length));

        if (level == LVL_MESSAGE) {
            switch (id) {
            case ATT_OEM_CODEPAGE:
                if (length >= 4 && qFromLittleEndian<quint32>(data) > 0)
                    codepage = int(std::min<quint32>(qFromLittleEndian<quint32>(data), 65535));
                break;
            case ATT_SUBJECT:
                msg.subject = eight_bit(value, codepage);
                break;
            case ATT_BODY:
                msg.body_text = eight_bit(value, codepage);
                break;
            case ATT_MSG_PROPS:
                read_block(data, length, &msgProps);
                break;
            default:
                break;
            }
            continue;
        }

        // An attachment begins at its rendering record. When that record was lost, the next
        // attachment record begins it; a record the current attachment already holds (its
        // title, its data) can only be the next one's.
        if (id == ATT_ATTACH_REND_DATA || !current || renderingLost || held.count(id) != 0) {
            renderingLost = false;
            held.clear();
            if (msg.attachments.size() >= MAX_ATTACHMENTS) {
                if (!tooMany)
                    msg.warnings << S::fill(S::MAIL_TNEF_TOO_MANY, {{"max", QString::number(MAX_ATTACHMENTS)}});
                tooMany = true;
                current = nullptr;
                continue;
            }
            msg.attachments.append(TnefAttachment{});
            attachProps.emplace_back();
            current = &msg.attachments.back();
        }
        held.insert(id);
        switch (id) {
        case ATT_ATTACH_TITLE:
            current->title = eight_bit(value, codepage).trimmed();
            break;
        case ATT_ATTACH_DATA:
            current->data = value;
            break;
        case ATT_ATTACHMENT:
            read_block(data, length, &attachProps.back());
            break;
        default:
            break;
        }
    }

    // Properties are applied once the attributes are all read: their order in the stream varies.
    for (qsizetype i = 0; i < msg.attachments.size(); ++i) {
        TnefAttachment& a = msg.attachments[i];
        const auto& props = attachProps[size_t(i)];
        a.long_filename = string_prop(props, PR_ATTACH_LONG_FILENAME, codepage).value_or(QString()).trimmed();
        a.display_name = string_prop(props, PR_DISPLAY_NAME, codepage).value_or(QString()).trimmed();
        if (a.title.isEmpty())
            a.title = string_prop(props, PR_ATTACH_FILENAME, codepage).value_or(QString()).trimmed();
        a.mime_type = string_prop(props, PR_ATTACH_MIME_TAG, codepage).value_or(QString()).trimmed();
        const auto obj = props.find(PR_ATTACH_DATA);
        if (obj != props.end() && obj->second.type == PT_OBJECT && obj->second.bytes.size() >= 16) {
            // An object is its interface's identifier, then the object's own bytes.
            a.embedded_message = std::memcmp(obj->second.bytes.constData(), IID_IMESSAGE, 16) == 0;
            if (a.data.isEmpty() || a.embedded_message)
                a.data = QByteArray::fromRawData(obj->second.bytes.constData() + 16, obj->second.bytes.size() - 16);
        } else if (a.data.isEmpty() && obj != props.end() && obj->second.type == PT_BINARY) {
            a.data = obj->second.bytes;
        }
    }
    // Each record left out is named, with its attachment's name where the rest of it was read.
    for (size_t i = 0; i < lost.size(); ++i) {
        if (i == MAX_LOST_NAMED) {
            msg.warnings << S::MAIL_TNEF_CHECKSUM;
            break;
        }
        msg.warnings << S::fill(S::MAIL_TNEF_CHECKSUM_PART, {{"part", lost_part(lost[i], msg.attachments)}});
    }
    if (const auto subject = string_prop(msgProps, PR_SUBJECT, codepage); subject && msg.subject.isEmpty())
        msg.subject = *subject;
    if (const auto body = string_prop(msgProps, PR_BODY, codepage); body && !body->isEmpty())
        msg.body_text = *body;
    if (const auto html = msgProps.find(PR_HTML); html != msgProps.end())
        msg.body_html = html_text(html->second, msgProps, codepage);
    if (const auto rtf = msgProps.find(PR_RTF_COMPRESSED); rtf != msgProps.end() && rtf->second.type == PT_BINARY)
        msg.rtf_compressed = rtf->second.bytes;
    return msg;
}

} // namespace tessary::tnef
