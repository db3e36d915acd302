#include "tessary/intake/mail_headers.h"

#include "tessary/intake/gobject_ptr.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <gmime/gmime.h>

#include <cctype>
#include <cstring>

namespace tessary::detail {

void ensure_gmime()
{
    // Once per process, on first use: GMime must not be set up from a static initialiser.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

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

QString codepage_charset(int cp)
{
    switch (cp) {
    case 932: return QStringLiteral("windows-31j");
    case 936: return QStringLiteral("gbk");
    case 949: return QStringLiteral("windows-949");
    case 950: return QStringLiteral("big5");
    case 50220: case 50221: case 50222: return QStringLiteral("iso-2022-jp");
    case 51932: case 20932: return QStringLiteral("euc-jp");
    case 65001: return QStringLiteral("utf-8");
    case 20127: return QStringLiteral("us-ascii");
    case 1200: return QStringLiteral("utf-16le");
    case 20866: return QStringLiteral("koi8-r");
    case 21866: return QStringLiteral("koi8-u");
    case 10000: return QStringLiteral("macintosh");
    default: break;
    }
    if (cp >= 28591 && cp <= 28599)
        return QStringLiteral("iso-8859-%1").arg(cp - 28590);
    if (cp == 874 || (cp >= 1250 && cp <= 1258))
        return QStringLiteral("windows-%1").arg(cp);
    return QStringLiteral("windows-1252");
}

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

} // namespace tessary::detail
