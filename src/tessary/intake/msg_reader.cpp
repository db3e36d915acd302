// Outlook .msg reading: the message is an OLE2 compound file (read with libgsf in the
// quorin-inbox-msg module, tessary/intake/compound_file.h) whose MAPI properties sit in
// "__properties_version1.0" streams and "__substg1.0_IIIITTTT" value streams.
#include "tessary/intake/msg_reader.h"

#include "tessary/core/strings.h"
#include "tessary/intake/cfb_directory.h"
#include "tessary/intake/compound_file.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/mail_parser.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessary::msg {

namespace {

// Set by set_msg_reader_forced_unavailable and read by the availability checks below. It is atomic
// so that a worker thread parsing a mail and the thread that toggles it read a consistent value.
std::atomic<bool> g_forcedOff{false};

/// The module's table; MsgMessage::open checks that it loaded before anything uses it.
const TessaryCompoundFile& cf()
{
    // Dereferences without a null check, so callers rely on the module having loaded.
    // MsgMessage::open makes that check before it builds any reader object.
    return *compound_file::get();
}

// Deleter that hands a storage or stream handle back to the module. A Node therefore frees its
// handle when it goes out of scope, including when a MsgReaderError unwinds the stack.
struct Release
{
    void operator()(void* handle) const { cf().release(handle); }
};
/// A storage or stream of the compound file, read or written.
using Node = std::unique_ptr<void, Release>;

// MAPI property types and the ids read here.
constexpr quint16 PT_LONG = 0x0003;
constexpr quint16 PT_SYSTIME = 0x0040;
constexpr quint16 PT_STRING8 = 0x001E;
constexpr quint16 PT_UNICODE = 0x001F;
constexpr quint16 PT_BINARY = 0x0102;
constexpr quint16 PT_OBJECT = 0x000D;

constexpr quint16 PR_SUBJECT = 0x0037;
constexpr quint16 PR_CLIENT_SUBMIT_TIME = 0x0039;
constexpr quint16 PR_SENT_REPRESENTING_NAME = 0x0042;
constexpr quint16 PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
constexpr quint16 PR_TRANSPORT_MESSAGE_HEADERS = 0x007D;
constexpr quint16 PR_SENDER_NAME = 0x0C1A;
constexpr quint16 PR_SENDER_EMAIL_ADDRESS = 0x0C1F;
constexpr quint16 PR_RECIPIENT_TYPE = 0x0C15;
constexpr quint16 PR_DISPLAY_CC = 0x0E03;
constexpr quint16 PR_DISPLAY_TO = 0x0E04;
constexpr quint16 PR_MESSAGE_DELIVERY_TIME = 0x0E06;
constexpr quint16 PR_BODY = 0x1000;
constexpr quint16 PR_HTML = 0x1013;
constexpr quint16 PR_RTF_COMPRESSED = 0x1009;
constexpr quint16 PR_DISPLAY_NAME = 0x3001;
constexpr quint16 PR_EMAIL_ADDRESS = 0x3003;
constexpr quint16 PR_ATTACH_DATA = 0x3701;
constexpr quint16 PR_ATTACH_FILENAME = 0x3704;
constexpr quint16 PR_ATTACH_METHOD = 0x3705;
constexpr quint16 PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr quint16 PR_ATTACH_MIME_TAG = 0x370E;
constexpr quint16 PR_ATTACH_CONTENT_ID = 0x3712;
constexpr quint16 PR_SMTP_ADDRESS = 0x39FE;
constexpr quint16 PR_INTERNET_CPID = 0x3FDE;
constexpr quint16 PR_MESSAGE_CODEPAGE = 0x3FFD;
constexpr quint16 PR_SENDER_SMTP_ADDRESS = 0x5D01;
constexpr quint16 PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;

// Stream holding a storage's fixed-size property entries. Its presence is what marks a storage as
// a message: open and attachment both test for it.
const char* const PROPERTIES = "__properties_version1.0";
// Storage of named-property mappings. It is copied into an extracted embedded message when that
// message has none of its own.
const char* const NAMEID = "__nameid_version1.0";

/// Header sizes of the property stream: top level, embedded message, attachment or recipient.
constexpr int HEADER_TOP = 32;
// The top and embedded headers differ by 8 bytes (32 against 24), and copy_storage pads by exactly
// that difference.
constexpr int HEADER_EMBEDDED = 24;
constexpr int HEADER_SUB = 8;

// Builds a value stream name from the id and type as eight upper-case hex digits. For example, id
// 0x0037 with PT_UNICODE gives "__substg1.0_0037001F"; ChildIndex compares without case anyway.
QString substg_name(quint16 id, quint16 type)
{
    return QStringLiteral("__substg1.0_")
           + QStringLiteral("%1%2").arg(id, 4, 16, QLatin1Char('0')).arg(type, 4, 16, QLatin1Char('0')).toUpper();
}

/// The children of one storage by name, compared without regard to case as Outlook does.
/// Built once: libgsf walks its list of children on every look-up by index, so searching the
/// list for each property would take time with the square (or cube) of the child count.
class ChildIndex
{
public:
    // A null dir gives an empty index. A stream handle reports a negative child count (see
    // is_storage), which std::max and the loop bound turn into an empty index too.
    explicit ChildIndex(void* dir) : m_dir(dir)
    {
        const int n = dir ? cf().child_count(dir) : 0;
        m_names.reserve(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            // A null name is kept as an empty string so that positions in m_names still match the
            // module's child indexes.
            const char* name = cf().child_name(dir, i);
            m_names.push_back(QString::fromUtf8(name ? name : ""));
            // The first of two names differing only in case wins, as a search from the start would.
            m_byName.insert(m_names.back().toLower(), i);
        }
    }

    // Opens a fresh handle on each call, owned by the caller. Returns null when the name is absent
    // or the module cannot open the child.
    Node find(const QString& name) const
    {
        const auto it = m_byName.constFind(name.toLower());
        if (it == m_byName.cend())
            return nullptr;
        return Node(cf().child(m_dir, *it));
    }

    /// Like find, but a child that is listed and cannot be opened (its sector chain loops or
    /// runs off the file) is an error rather than an absent value.
    Node find_readable(const QString& name) const
    {
        // An absent name is not an error here: it returns null like find, so optional properties
        // stay optional.
        if (!m_byName.contains(name.toLower()))
            return nullptr;
        auto in = find(name);
        if (!in)
            throw MsgReaderError(QStringLiteral("ストリーム「%1」を読み取れませんでした").arg(name));
        return in;
    }

    const std::vector<QString>& names() const { return m_names; }
    // Raw handle, not owned; the index is only usable while the Node it came from is alive.
    void* dir() const { return m_dir; }

private:
    void* m_dir;
    // Names in the module's order, scanned by numbered_children for prefixes.
    std::vector<QString> m_names;
    // Maps each lower-cased name to its child position; this is the key find uses.
    QHash<QString, int> m_byName;
};

/// One look-up without an index, for storages asked once.
Node child_named(void* dir, const QString& name)
{
    // Builds a whole index for a single look-up. That suits storages searched once, but would cost
    // the square of the child count if used in a loop.
    return ChildIndex(dir).find(name);
}

bool is_storage(void* in)
{
    // A stream reports a negative child count, so any non-negative count, even zero for an empty
    // storage, means a storage. Null is never a storage.
    return in && cf().child_count(in) >= 0;
}

QByteArray read_all(void* in)
{
    // Reads a stream whole; a zero or negative size gives an empty array without calling read.
    const int64_t size = cf().size(in);
    if (size <= 0)
        return {};
    // Streams over 2^31 bytes are refused before any allocation and before the size is cast to
    // qsizetype.
    if (size > (int64_t(1) << 31))
        throw MsgReaderError(QStringLiteral("添付データが大きすぎます"));
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // A nonzero return from read means failure, and the partly filled buffer is dropped with the
    // thrown error.
    if (cf().read(in, bytes.data(), size_t(size)) != 0)
        throw MsgReaderError(QStringLiteral("ストリームを読み取れませんでした"));
    return bytes;
}

QString strip_nuls(QString s)
{
    // Only trailing NULs are removed; a NUL inside the text stays.
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

// Detail text used both for broken-chain warnings and for the error when an attachment's own data
// chain is broken.
const QString BROKEN_CHAIN = QStringLiteral("データの格納位置の鎖が壊れています");

// Rounds KB up and shows MB or GB to one decimal. For example, 1536 bytes gives "2 KB", 1572864
// gives "1.5 MB" and 0 gives "0 KB".
QString size_text(quint64 bytes)
{
    if (bytes >= (quint64(1) << 30))
        return QStringLiteral("%1 GB").arg(double(bytes) / double(quint64(1) << 30), 0, 'f', 1);
    if (bytes >= (quint64(1) << 20))
        return QStringLiteral("%1 MB").arg(double(bytes) / double(quint64(1) << 20), 0, 'f', 1);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

/// What a user calls the property stored in a "__substg1.0_IIIITTTT" stream.
QString field_label(const QString& stream)
{
    // The id is the four hex digits after the 12-character "__substg1.0_" prefix, so
    // "__substg1.0_1000001F" yields 0x1000, PR_BODY. An unparsable id becomes 0 and falls to the
    // default label.
    const quint16 id = quint16(stream.mid(12, 4).toUInt(nullptr, 16));
    switch (id) {
    case PR_SUBJECT: return S::MAIL_FIELD_SUBJECT;
    case PR_BODY: return S::MAIL_FIELD_BODY;
    case PR_HTML: return S::MAIL_FIELD_HTML_BODY;
    case PR_SENDER_NAME: case PR_SENT_REPRESENTING_NAME: case PR_SENDER_EMAIL_ADDRESS:
    case PR_SENT_REPRESENTING_EMAIL_ADDRESS: case PR_SENDER_SMTP_ADDRESS: case PR_SENT_REPRESENTING_SMTP_ADDRESS:
        return S::MAIL_FIELD_SENDER;
    case PR_DISPLAY_TO: case PR_DISPLAY_CC: return S::MAIL_FIELD_RECIPIENTS;
    // Unknown ids are reported with the raw stream name, so the user still sees which value was
    // left out.
    default: return S::fill(S::MAIL_FIELD_OTHER, {{"name", stream}});
    }
}

/// The fixed-size properties of one storage plus access to its value streams.
class PropertyBag
{
public:
    // headerSize tells where entries start: HEADER_TOP, HEADER_EMBEDDED or HEADER_SUB, by the kind
    // of storage.
    PropertyBag(void* storage, int headerSize, int codepage)
        : m_children(storage), m_codepage(codepage)
    {
        // A storage without a properties stream gives an empty bag; its value streams stay
        // reachable through m_children.
        const auto stream = m_children.find(QString::fromLatin1(PROPERTIES));
        if (!stream)
            return;
        const QByteArray bytes = read_all(stream.get());
        // After the header, each entry is 16 bytes: a 4-byte tag (id in the high half, type in the
        // low) at +0 and an 8-byte value at +8. A trailing partial entry is ignored. For example,
        // a 32-byte header in a 96-byte stream gives 4 entries.
        for (qsizetype off = headerSize; off + 16 <= bytes.size(); off += 16) {
            const quint32 tag = qFromLittleEndian<quint32>(bytes.constData() + off);
            // When a tag repeats, the later entry's value wins.
            m_values[tag] = qFromLittleEndian<quint64>(bytes.constData() + off + 8);
        }
    }

    // Needed because the top-level code page is itself read from this bag, after the bag already
    // exists.
    void set_codepage(int cp) { m_codepage = cp; }

    std::optional<qint32> int32(quint16 id) const
    {
        const auto it = m_values.find((quint32(id) << 16) | PT_LONG);
        if (it == m_values.end())
            return std::nullopt;
        // Only the low 32 bits of the 8-byte slot carry a PT_LONG, and they are reinterpreted as
        // signed.
        return qint32(quint32(it->second & 0xFFFFFFFFu));
    }

    std::optional<QDateTime> time(quint16 id) const
    {
        const auto it = m_values.find((quint32(id) << 16) | PT_SYSTIME);
        // A zero time counts as absent.
        if (it == m_values.end() || it->second == 0)
            return std::nullopt;
        // FILETIME: 100-ns ticks since 1601-01-01 UTC.
        const qint64 msecs = qint64(it->second / 10000) - 11644473600000LL;
        // For example, 116444736000000000 ticks give 11644473600000 ms, which minus the same
        // offset is the Unix epoch.
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }

    std::optional<QByteArray> binary(quint16 id) const
    {
        const auto stream = m_children.find(substg_name(id, PT_BINARY));
        // A storage under the binary name is not data; it gives nullopt, as a missing stream does.
        if (!stream || is_storage(stream.get()))
            return std::nullopt;
        return read_all(stream.get());
    }

    /// A text property in either form: UTF-16 (no terminator) or 8-bit in the message code page.
    QString string(quint16 id) const
    {
        // The UTF-16 form is preferred when both forms exist. A listed but unreadable stream
        // throws instead of falling back to the 8-bit form.
        if (const auto wide = m_children.find_readable(substg_name(id, PT_UNICODE))) {
            const QByteArray b = read_all(wide.get());
            // An odd byte count drops its last byte, since size / 2 rounds down; trailing NUL
            // characters are then stripped.
            return strip_nuls(QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2));
        }
        if (const auto narrow = m_children.find_readable(substg_name(id, PT_STRING8))) {
            QByteArray b = read_all(narrow.get());
            while (b.endsWith('\0'))
                b.chop(1);
            // The text is decoded with m_codepage's charset, so set_codepage must run before any
            // strings are read.
            return detail::decode_charset(b, detail::codepage_charset(m_codepage));
        }
        // When neither form is present, the result is an empty string, which looks the same as an
        // empty value.
        return {};
    }

    Node object(quint16 id) const
    {
        auto in = m_children.find(substg_name(id, PT_OBJECT));
        // Only a storage counts as an object; a stream with that name gives null.
        return is_storage(in.get()) ? std::move(in) : nullptr;
    }

    const ChildIndex& children() const { return m_children; }

private:
    // Holds the storage handle raw, so the owning Node must outlive the bag.
    ChildIndex m_children;
    // Windows code page number, turned into a charset only when an 8-bit string is decoded.
    int m_codepage;
    // Maps each property tag to its raw 8-byte value, filled once in the constructor.
    std::map<quint32, quint64> m_values;
};

/// Numbered sub-storages ("__attach_version1.0_#00000000") in their number order.
std::vector<QString> numbered_children(const ChildIndex& children, const QString& prefix)
{
    std::vector<std::pair<quint32, QString>> found;
    for (const QString& name : children.names()) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        // The suffix is parsed as hex, so "#0000000A" sorts as 10, after "#00000002". A suffix
        // that is not hex is skipped.
        const quint32 number = name.mid(prefix.size()).toUInt(&ok, 16);
        if (ok)
            found.emplace_back(number, name);
    }
    // The pairs sort by number first, then by name when numbers are equal.
    std::sort(found.begin(), found.end());
    std::vector<QString> names;
    for (const auto& f : found)
        names.push_back(f.second);
    return names;
}

QString name_with_address(const QString& name, const QString& address)
{
    // Covers a missing address and a name equal to the address by returning whichever is set. For
    // example, ("a@x", "a@x") gives "a@x", and both empty gives an empty string, which recipients
    // skips.
    if (address.isEmpty() || name == address)
        return name.isEmpty() ? address : name;
    if (name.isEmpty())
        return address;
    // For example, ("Ann", "a@x") gives "Ann <a@x>". Unlike in sender, the name is not quoted
    // here.
    return name + QStringLiteral(" <") + address + u'>';
}

// Writing a standalone .msg from an embedded message storage.

const QString WRITE_FAILED = QStringLiteral("埋め込みメッセージを書き出せませんでした");

void copy_stream(void* in, void* dst, const char* name, const QByteArray* replacement = nullptr)
{
    // The child is finished even when nothing is written, so an empty source stream becomes an
    // empty stream in the copy.
    Node out(cf().add_child(dst, name, 0));
    if (!out)
        throw MsgReaderError(WRITE_FAILED);
    // A replacement lets the caller write changed bytes under the original name without reading
    // the source.
    const QByteArray bytes = replacement ? *replacement : read_all(in);
    if (!bytes.isEmpty() && cf().write(out.get(), bytes.constData(), size_t(bytes.size())) != 0)
        throw MsgReaderError(WRITE_FAILED);
    cf().finish_child(out.get());
}

void copy_storage(void* src, void* dst, bool topLevel)
{
    // Walks the source by index. A child with no name, or one that cannot be opened, is skipped
    // without failing the copy.
    const int n = cf().child_count(src);
    for (int i = 0; i < n; ++i) {
        const char* name = cf().child_name(src, i);
        Node child(cf().child(src, i));
        if (!name || !child)
            continue;
        if (is_storage(child.get())) {
            Node sub(cf().add_child(dst, name, 1));
            if (!sub)
                throw MsgReaderError(WRITE_FAILED);
            // Recurses with topLevel false, so only the embedded message's own properties stream
            // gets a wider header; nested attachment and recipient headers stay at 8 bytes.
            copy_storage(child.get(), sub.get(), false);
            cf().finish_child(sub.get());
        } else if (topLevel && QString::fromUtf8(name).compare(QString::fromLatin1(PROPERTIES), Qt::CaseInsensitive) == 0) {
            // An embedded message's property header is 8 bytes shorter than a file's.
            QByteArray props = read_all(child.get());
            // Inserting 8 zero bytes at offset 24 turns the 24-byte header into a 32-byte one and
            // shifts every 16-byte entry by 8, as PropertyBag expects at HEADER_TOP. A stream
            // shorter than 24 bytes is copied unchanged.
            if (props.size() >= HEADER_EMBEDDED)
                props.insert(HEADER_EMBEDDED, QByteArray(HEADER_TOP - HEADER_EMBEDDED, '\0'));
            copy_stream(child.get(), dst, name, &props);
        } else {
            copy_stream(child.get(), dst, name);
        }
    }
}

QByteArray build_standalone_msg(void* embedded, const ChildIndex& root)
{
    // The class id of an Outlook message file.
    static const uint8_t clsid[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    // Creates the new in-memory compound file; the Node releases it if a later step throws.
    Node out(cf().create(clsid));
    if (!out)
        throw MsgReaderError(WRITE_FAILED);
    copy_storage(embedded, out.get(), true);
    // Named properties are mapped only at the top of the outer file.
    if (!child_named(embedded, QString::fromLatin1(NAMEID))) {
        // Without a name-id storage of its own, the extracted message would lose its
        // named-property mapping, so the outer file's storage is copied in when it exists.
        if (auto nameid = root.find(QString::fromLatin1(NAMEID)); is_storage(nameid.get())) {
            Node sub(cf().add_child(out.get(), NAMEID, 1));
            if (!sub)
                throw MsgReaderError(WRITE_FAILED);
            copy_storage(nameid.get(), sub.get(), false);
            cf().finish_child(sub.get());
        }
    }
    const char* bytes = nullptr;
    size_t size = 0;
    // finish hands back a pointer and length, and the QByteArray constructor copies them before
    // out is released.
    if (cf().finish(out.get(), &bytes, &size) != 0)
        throw MsgReaderError(WRITE_FAILED);
    return QByteArray(bytes, qsizetype(size));
}

// The MsgMessage that MsgMessage::open returns. Most getters read from the property bag again on
// each call; only the code page and attachment names are kept.
class CompoundMsgMessage final : public MsgMessage
{
public:
    // Member order matters here. m_root is declared before m_props, so the bag is built from a
    // live root. m_bytes is declared first, so it is destroyed last, after the handles that read
    // from it.
    CompoundMsgMessage(QByteArray bytes, Node root, cfb::DirectoryCheck check)
        : m_bytes(std::move(bytes)), m_root(std::move(root)),
          m_props(m_root.get(), HEADER_TOP, 1252), m_check(std::move(check))
    {
        // The bag starts with code page 1252. int32 reads no strings, so the real code page can be
        // read from the bag first.
        int cp = m_props.int32(PR_MESSAGE_CODEPAGE).value_or(0);
        // A missing or non-positive message code page falls back to PR_INTERNET_CPID, and to 1252
        // when that is absent too. For example, a message with only internet code page 50220 ends
        // with 932.
        if (cp <= 0) {
            cp = m_props.int32(PR_INTERNET_CPID).value_or(1252);
            // Japanese mail goes out as ISO-2022-JP or EUC-JP, but Outlook stores its 8-bit
            // strings in the Windows code page, 932.
            if ((cp >= 50220 && cp <= 50222) || cp == 51932 || cp == 20932)
                cp = 932;
        }
        m_codepage = cp;
        m_props.set_codepage(cp);
        // Attachment names are listed once here, and attachment(index) uses this order.
        m_attachments = numbered_children(m_props.children(), QStringLiteral("__attach_version1.0_#"));
    }

    QString subject() const override { return m_props.string(PR_SUBJECT); }

    QString sender() const override
    {
        QString name = m_props.string(PR_SENDER_NAME);
        if (name.isEmpty())
            name = m_props.string(PR_SENT_REPRESENTING_NAME);
        // The name is quoted so that an at sign or parentheses in it are not taken for an
        // address or a comment when the text is split again.
        name = name.trimmed();
        const QString address = sender_address();
        // With no name, or a name the same as the address, only the address is returned.
        if (name.isEmpty() || name == address)
            return address;
        // Backslashes are escaped first, so the ones added before quotes are not doubled. For
        // example, Ann "A" becomes "Ann \"A\"".
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return u'"' + name + QStringLiteral("\" <") + address + u'>';
    }

    QString sender_address() const override
    {
        // The SMTP properties are tried before the generic address ones, each in
        // sender-then-sent-representing order.
        for (quint16 id : {PR_SENDER_SMTP_ADDRESS, PR_SENT_REPRESENTING_SMTP_ADDRESS, PR_SENDER_EMAIL_ADDRESS,
                           PR_SENT_REPRESENTING_EMAIL_ADDRESS}) {
            const QString a = m_props.string(id).trimmed();
            // Exchange senders carry an X.500 path here; only an SMTP address is of use.
            if (a.contains(u'@') && !a.startsWith(u'/'))
                return a;
        }
        const QString headers = m_props.string(PR_TRANSPORT_MESSAGE_HEADERS);
        // Matches a From: line at a line start plus any folded lines that begin with a space or
        // tab. simplified() then joins them into one line before the address is split out.
        static const QRegularExpression fromLine(QStringLiteral("^From:[ \\t]*(.*(?:\\r?\\n[ \\t].*)*)"),
                                                 QRegularExpression::MultilineOption
                                                     | QRegularExpression::CaseInsensitiveOption);
        const auto m = fromLine.match(headers);
        // Only the first From: header counts. With no match and no usable property, the address is
        // empty.
        if (m.hasMatch())
            return detail::split_sender(m.captured(1).simplified()).second;
        return {};
    }

    // Recipient types 1 and 2 pick the To and CC entries from the recipient storages; the display
    // properties are the fallback.
    QString to() const override { return recipients(1, PR_DISPLAY_TO); }
    QString cc() const override { return recipients(2, PR_DISPLAY_CC); }

    QString date() const override
    {
        // Submit time is preferred; delivery time is used when submit time is missing or zero.
        auto t = m_props.time(PR_CLIENT_SUBMIT_TIME);
        if (!t)
            t = m_props.time(PR_MESSAGE_DELIVERY_TIME);
        if (!t)
            return {};
        const QDateTime local = t->toLocalTime();
        // The local zone's offset at that instant, in seconds. For example, 32400 gives "+09:00",
        // and -12600 gives 210 minutes, "-03:30".
        const int offset = local.offsetFromUtc();
        const int minutes = std::abs(offset) / 60;
        // Keeps seconds only; milliseconds are dropped.
        return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+')
               + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }

    QString body() const override { return m_props.string(PR_BODY); }

    QString html_body() const override
    {
        // The binary form of the HTML body is preferred over a string property with the same id.
        if (const auto bytes = m_props.binary(PR_HTML)) {
            // Binary HTML is in the internet code page, which may differ from the message's.
            int cp = m_props.int32(PR_INTERNET_CPID).value_or(0);
            // Falls back to utf-8 when no internet code page is set.
            QString charset = cp > 0 ? detail::codepage_charset(cp) : QStringLiteral("utf-8");
            static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset=[\"']?([A-Za-z0-9_.:-]+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
            // Only the first 4096 bytes are scanned for a meta charset. They are read as Latin-1
            // so that each byte maps to one character whatever the real encoding.
            const auto m = meta.match(QString::fromLatin1(bytes->left(4096)));
            // The meta charset applies only without an internet code page; a set code page wins
            // over the document's own declaration.
            if (cp <= 0 && m.hasMatch())
                charset = m.captured(1);
            return detail::decode_charset(*bytes, charset);
        }
        return m_props.string(PR_HTML);
    }

    // An absent RTF property gives an empty array.
    QByteArray rtf_compressed() const override { return m_props.binary(PR_RTF_COMPRESSED).value_or(QByteArray()); }

    int attachment_count() const override { return int(m_attachments.size()); }

    QStringList warnings() const override
    {
        QStringList out;
        // Each damaged link counts once and a cut directory adds one more, so 2 links plus a cut
        // give 3.
        if (const int damage = m_check.damaged_links + (m_check.directory_cut ? 1 : 0); damage > 0)
            out << S::fill(S::MAIL_MSG_DIR_DAMAGED, {{"count", QString::number(damage)}});
        // What a left-out stream is called in a warning; attachment data is reported with its
        // attachment, so it has none here.
        const auto field_of = [](const QString& path) -> std::optional<QString> {
            // Oversized or broken attachment data is reported when that attachment is read, so it
            // is skipped here to avoid reporting it twice.
            if (path.startsWith(QStringLiteral("__attach_version1.0_#"), Qt::CaseInsensitive)
                && path.contains(QStringLiteral("/__substg1.0_3701"), Qt::CaseInsensitive))
                return std::nullopt;
            const QString stream = path.section(u'/', -1);
            // Only a value stream directly under the root gets a field label; any nested path,
            // such as a recipient's stream, is shown as the path itself.
            return !path.contains(u'/') && stream.startsWith(QStringLiteral("__substg1.0_"), Qt::CaseInsensitive)
                       ? field_label(stream)
                       : S::fill(S::MAIL_FIELD_OTHER, {{"name", path}});
        };
        // oversized and broken come from the check made in open and never change, so each call
        // yields the same list.
        for (const auto& [path, size] : m_check.oversized)
            if (const auto field = field_of(path))
                out << S::fill(S::MAIL_MSG_FIELD_TOO_LARGE, {{"field", *field}, {"size", size_text(size)}});
        for (const QString& path : m_check.broken)
            if (const auto field = field_of(path))
                out << S::fill(S::MAIL_MSG_FIELD_UNREADABLE, {{"field", *field}, {"detail", BROKEN_CHAIN}});
        return out;
    }

    MsgAttachment attachment(int index) const override
    {
        // Indexes follow m_attachments, so index 0 is the attachment with the lowest number.
        if (index < 0 || index >= int(m_attachments.size()))
            throw MsgReaderError(QStringLiteral("添付がありません"));
        const auto storage = m_props.children().find(m_attachments[size_t(index)]);
        if (!is_storage(storage.get()))
            throw MsgReaderError(QStringLiteral("添付を読み取れませんでした"));
        // Attachment storages use the 8-byte header and the message's code page for their 8-bit
        // strings.
        const PropertyBag props(storage.get(), HEADER_SUB, m_codepage);
        MsgAttachment a;
        a.method = props.int32(PR_ATTACH_METHOD).value_or(1);
        a.long_filename = props.string(PR_ATTACH_LONG_FILENAME).trimmed();
        a.short_filename = props.string(PR_ATTACH_FILENAME).trimmed();
        a.display_name = props.string(PR_DISPLAY_NAME).trimmed();
        a.mime_type = props.string(PR_ATTACH_MIME_TAG).trimmed();
        a.content_id = props.string(PR_ATTACH_CONTENT_ID).trimmed();
        // Matches both the binary and object forms of the data stream (3701 with either type),
        // compared without case.
        const QString dataPrefix = m_attachments[size_t(index)] + QStringLiteral("/__substg1.0_3701");
        // An oversized data stream is checked before a broken one. Either stops only this
        // attachment with an error; other attachments stay readable.
        for (const auto& [path, size] : m_check.oversized) {
            if (path.startsWith(dataPrefix, Qt::CaseInsensitive)) {
                // The error names the attachment by its long file name, else its short file name,
                // else its display name.
                const QString name = !a.long_filename.isEmpty() ? a.long_filename
                                     : !a.short_filename.isEmpty() ? a.short_filename : a.display_name;
                throw MsgReaderError(S::fill(S::MAIL_MSG_ATTACHMENT_TOO_LARGE, {{"name", name}, {"size", size_text(size)}}));
            }
        }
        for (const QString& path : m_check.broken)
            if (path.startsWith(dataPrefix, Qt::CaseInsensitive))
                throw MsgReaderError(BROKEN_CHAIN);
        // An object storage counts as an embedded message only if it has its own properties
        // stream; otherwise a.data is not set here.
        if (const auto object = props.object(PR_ATTACH_DATA)) {
            void* embedded = object.get();
            if (child_named(embedded, QString::fromLatin1(PROPERTIES))) {
                a.embedded_message = true;
                // The embedded storage is rebuilt as a standalone file. The outer root's index is
                // passed so its name-id storage can be copied.
                a.data = build_standalone_msg(embedded, m_props.children());
            }
        } else {
            // Otherwise the data comes from the binary stream; binary gives nullopt when that
            // stream is absent or is a storage.
            a.data = props.binary(PR_ATTACH_DATA);
        }
        return a;
    }

    void close() override
    {
        // Releases the root before freeing the bytes it reads from. m_props still holds the
        // released root's raw handle, so no other member may be called after close.
        m_root.reset();
        m_bytes.clear();
    }

private:
    QString recipients(int kind, quint16 displayId) const
    {
        QStringList out;
        // Recipient storages are listed and read again on every to or cc call.
        for (const QString& name : numbered_children(m_props.children(), QStringLiteral("__recip_version1.0_#"))) {
            const auto storage = m_props.children().find(name);
            if (!is_storage(storage.get()))
                continue;
            const PropertyBag props(storage.get(), HEADER_SUB, m_codepage);
            // A recipient without a type reads as 0 and matches neither kind.
            if (props.int32(PR_RECIPIENT_TYPE).value_or(0) != kind)
                continue;
            QString address = props.string(PR_SMTP_ADDRESS).trimmed();
            if (address.isEmpty()) {
                // A generic address is kept only if it passes the same SMTP test as
                // sender_address, so an X.500 path is dropped.
                address = props.string(PR_EMAIL_ADDRESS).trimmed();
                if (!address.contains(u'@') || address.startsWith(u'/'))
                    address.clear();
            }
            // A recipient with neither a name nor a usable address adds nothing.
            const QString entry = name_with_address(props.string(PR_DISPLAY_NAME).trimmed(), address);
            if (!entry.isEmpty())
                out << entry;
        }
        // Entries are joined with "; ". When none qualify, the message's display property is used
        // instead.
        return out.isEmpty() ? m_props.string(displayId).trimmed() : out.join(QStringLiteral("; "));
    }

    QByteArray m_bytes;  // the file's bytes; the compound file reads from them in place
    // Root storage; m_props indexes it without owning it.
    Node m_root;
    PropertyBag m_props;
    // Result of the directory check in open; it stays default-constructed when open did not call
    // repair_directory.
    cfb::DirectoryCheck m_check;
    // The code page chosen in the constructor, passed to the attachment and recipient bags.
    int m_codepage = 1252;
    std::vector<QString> m_attachments;
};

} // namespace

bool is_msg_reader_available()
{
    // Available only when the reader is not switched off and the module loaded.
    return !g_forcedOff.load() && compound_file::get();
}

QString msg_reader_unavailable_reason()
{
    if (g_forcedOff.load())
        return QStringLiteral(".msg 読み取り機能が無効になっています");
    // An empty string means the reader is available.
    return compound_file::get() ? QString() : QStringLiteral(".msg 読み取りモジュール (quorin-inbox-msg) を読み込めません");
}

QString msg_reader_version()
{
    // No version is reported while the reader is switched off, even if the module loaded.
    if (!is_msg_reader_available())
        return {};
    return QString::fromUtf8(compound_file::get()->version);
}

void set_msg_reader_forced_unavailable(bool off)
{
    // Affects later open calls only; messages already opened do not check the switch.
    g_forcedOff.store(off);
}

std::unique_ptr<MsgMessage> MsgMessage::open(const QString& path)
{
    // The switch and the module are checked before the file is touched, so cf() below has a loaded
    // module.
    if (!is_msg_reader_available())
        throw MsgReaderError(msg_reader_unavailable_reason());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MsgReaderError(QStringLiteral("ファイルを開けませんでした（%1）").arg(file.errorString()));
    // The whole file is read into memory, and the compound file is parsed from this buffer.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MsgReaderError(QStringLiteral("ファイルを読み取れませんでした（%1）").arg(file.errorString()));
    if (bytes.isEmpty())
        throw MsgReaderError(QStringLiteral("ファイルが空です"));
    // libgsf reads the directory recursively, one call per linked entry: a long sibling chain
    // overflows the stack. The checked copy it is given holds balanced, in-range links only.
    cfb::DirectoryCheck check;
    // Only files beginning with these eight bytes go through repair_directory. Other files reach
    // the module unchanged, and its own error reports them.
    if (bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        check = cfb::repair_directory(bytes);
    // Zeroed so the message is an empty string if open fails without writing one.
    char error[512] = {};
    Node root(cf().open(bytes.constData(), size_t(bytes.size()), error, sizeof error));
    if (!root)
        throw MsgReaderError(QStringLiteral("Outlook .msg 形式ではありません（%1）").arg(QString::fromUtf8(error)));
    // A compound file without a top-level properties stream is refused as not a message.
    if (!child_named(root.get(), QString::fromLatin1(PROPERTIES)))
        throw MsgReaderError(QStringLiteral("Outlook .msg 形式ではありません（プロパティがありません）"));
    // Moving a QByteArray keeps its buffer, so the pointer given to open stays valid inside the
    // message.
    return std::make_unique<CompoundMsgMessage>(std::move(bytes), std::move(root), std::move(check));
}

} // namespace tessary::msg
