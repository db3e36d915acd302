/*
 * Reads the RTF body that mail messages store in compressed form and turns it into text.
 * decompress_rtf checks a 16-byte header, then either copies uncompressed data or expands
 * back-references against a 4096-byte ring dictionary seeded with a fixed prefix, after checking a
 * CRC. RtfReader then walks the RTF once, keeping a stack of per-group state copied on each brace.
 * It drops destinations that are not body, gathers 8-bit bytes into runs decoded by the active
 * font's code page, and stops at a character limit. decode_rtf reports the text with html and cut
 * flags, and rtf_to_text strips HTML results with _strip_html.
 */
#include "tessary/intake/rtf_decoder.h"

#include "tessary/core/errors.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/mail_models.h"

#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary::rtf {

namespace {

constexpr quint32 COMP_LZFU = 0x75465A4C; // "LZFu"
constexpr quint32 COMP_MELA = 0x414C454D; // "MELA"

// The dictionary's initial content, fixed by the format.
constexpr char PREBUF[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// sizeof counts the terminating NUL, hence the minus one; the static_assert stops the build if an
// edit to the prefix changes its length.
constexpr int PREBUF_LEN = int(sizeof(PREBUF) - 1);
static_assert(PREBUF_LEN == 207);

// Built once on first use. Each entry is the byte shifted through eight rounds of the reflected
// polynomial 0xEDB88320, so rtf_crc can fold one whole byte per lookup.
const std::array<quint32, 256>& crc_table()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

/// The format's CRC: CRC-32's table, but starting at 0 and without the final inversion.
quint32 rtf_crc(const uchar* p, qsizetype n)
{
    const auto& t = crc_table();
    quint32 crc = 0;
    for (qsizetype i = 0; i < n; ++i)
        crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Wraps a detail text in the user-facing damaged-RTF message; callers throw the result.
Error damaged(const QString& why)
{
    return Error(S::fill(S::MAIL_RTF_DAMAGED, {{"detail", why}}));
}

} // namespace

// Returns at most max_bytes of decompressed RTF. cut is set only when output was stopped short of
// the declared raw size by max_bytes. Any header, size, CRC or reference fault throws.
QByteArray decompress_rtf(const QByteArray& value, qsizetype max_bytes, bool* cut)
{
    if (cut)
        *cut = false;
    if (value.size() < 16)
        throw damaged(S::MAIL_RTF_SHORT);
    const auto* d = reinterpret_cast<const uchar*>(value.constData());
    // Header fields are little-endian: compressed size, raw size, form and CRC, four bytes each.
    const quint32 compSize = qFromLittleEndian<quint32>(d);
    const quint32 rawSize = qFromLittleEndian<quint32>(d + 4);
    const quint32 type = qFromLittleEndian<quint32>(d + 8);
    const quint32 crc = qFromLittleEndian<quint32>(d + 12);
    if (type == COMP_MELA) {
        const qsizetype avail = value.size() - 16;
        // An uncompressed body is copied as stored and is not checked against the CRC. For
        // example, rawSize 500 with 300 bytes after the header and max_bytes 1000 returns 300
        // bytes and leaves cut false.
        qsizetype n = std::min<qsizetype>(avail, qsizetype(rawSize));
        if (n > max_bytes) {
            n = max_bytes;
            if (cut)
                *cut = true;
        }
        return value.mid(16, n);
    }
    if (type != COMP_LZFU)
        throw damaged(S::MAIL_RTF_UNKNOWN_FORM);
    // The size counts the bytes after its own field: the header's other 12 and the data.
    if (compSize < 12 || qint64(compSize) + 4 > value.size())
        throw damaged(S::MAIL_RTF_SIZE);
    const uchar* p = d + 16;
    // compSize is counted from the end of its own field, so it ends 4 + compSize bytes in. For
    // example, compSize 96 ends at byte 100, leaving 84 bytes of data. The CRC covers only these
    // data bytes.
    const uchar* end = d + 4 + compSize;
    if (rtf_crc(p, end - p) != crc)
        throw damaged(S::MAIL_RTF_CRC);

    std::array<uchar, 4096> dict{};
    std::memcpy(dict.data(), PREBUF, PREBUF_LEN);
    // Writing begins right after the prefix, and every position wraps through the mask 4095.
    int wp = PREBUF_LEN;
    // Output never passes the smaller of the caller's cap and the declared size, so a huge
    // declared size alone cannot grow the buffer.
    const qsizetype limit = std::min<qsizetype>(max_bytes, qsizetype(rawSize));
    std::string out;
    // Each input byte yields at most about eight output bytes; the declared size is only a hint.
    out.reserve(size_t(std::min<qsizetype>(limit, (end - p) * 9)));
    bool more = false;
    while (p < end) {
        // Each control byte governs the next eight items, low bit first: a clear bit copies one
        // literal byte, a set bit reads a two-byte reference. A final control byte may have fewer
        // items than bits when the input ends.
        const uchar control = *p++;
        for (int bit = 0; bit < 8 && p < end; ++bit) {
            if (!(control & (1u << bit))) {
                const uchar b = *p++;
                out.push_back(char(b));
                dict[size_t(wp)] = b;
                wp = (wp + 1) & 4095;
            } else {
                if (end - p < 2)
                    throw damaged(S::MAIL_RTF_CUT_REFERENCE);
                // The reference is big-endian: the top 12 bits are a dictionary offset and the low
                // 4 bits are the length minus 2. For example, bytes 0x12 0x34 give offset 0x123
                // (291) and length 6.
                const int ref = (int(p[0]) << 8) | p[1];
                p += 2;
                const int offset = ref >> 4;
                const int length = (ref & 15) + 2;
                // A reference to the write position itself marks the end.
                if (offset == wp)
                    goto done;
                // Bytes are copied one at a time and each is written back before the next read, so
                // a reference that overlaps the write position repeats bytes it has just produced.
                for (int i = 0; i < length; ++i) {
                    const uchar b = dict[size_t((offset + i) & 4095)];
                    out.push_back(char(b));
                    dict[size_t(wp)] = b;
                    wp = (wp + 1) & 4095;
                }
            }
            // The check runs after a whole item, so a reference can pass the limit by up to 16
            // bytes; the resize at done trims it.
            if (qsizetype(out.size()) >= limit) {
                more = p < end;
                goto done;
            }
        }
    }
done:
    if (qsizetype(out.size()) > limit)
        out.resize(size_t(limit));
    // A cut is reported only when input was left over, the limit came from max_bytes, and
    // max_bytes was below the declared size; stopping at the declared size itself is not a cut.
    if (cut && more && limit == max_bytes && max_bytes < qsizetype(rawSize))
        *cut = true;
    return QByteArray(out.data(), qsizetype(out.size()));
}

namespace {

/// The code page a font's \fcharset stands for; 0 when the charset says nothing (use \ansicpg).
int charset_codepage(int charset)
{
    // Maps an RTF \fcharset number to a Windows code page number for QStringDecoder lookup;
    // unlisted charsets return 0, which active_codepage replaces with \ansicpg.
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

// Html and Text are set from \fromhtml and \fromtext in the document's header. Only Html changes
// what is emitted and the html flag of the result.
enum class Mode { Rtf, Html, Text };

// Per-group formatting state. open_group pushes a copy of the enclosing group and close_group pops
// it, so changes last only until the group's closing brace.
struct Group
{
    bool skip = false;     // a destination whose content is not body
    bool fonttbl = false;  // inside the font table: \f and \fcharset define fonts
    bool htmltag = false;  // inside \*\htmltag: HTML source, emitted whatever \htmlrtf says
    bool htmlrtf = false;  // an RTF-only region of a wrapped HTML body
    int uc = 1;            // characters that stand in for each \u
    int codepage = -1;     // of the active font; 0: the document's; -1: no font chosen yet
};

// Destinations that hold no body text: skipped with everything in them.
bool is_skipped_destination(const std::string& w)
{
    static const std::unordered_map<std::string, bool> names = [] {
        std::unordered_map<std::string, bool> m;
        for (const char* n : {"colortbl", "stylesheet", "info", "pict", "object", "objdata", "header", "footer",
                              "headerl", "headerr", "headerf", "footerl", "footerr", "footerf", "footnote",
                              "fldinst", "filetbl", "listtable", "listoverridetable", "revtbl", "rsidtbl",
                              "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles",
                              "private", "nonshppict", "shpinst", "annotation", "atnid", "atnauthor",
                              "txe", "xe", "tc", "template", "docvar", "bkmkstart", "bkmkend", "generator",
                              "pgdsctbl", "mmathPr", "wgrffmtfilter", "passwordhash", "fchars", "lchars"})
            m.emplace(n, true);
        return m;
    }();
    return names.count(w) != 0;
}

// Single-pass RTF scanner. run() dispatches on braces, backslashes and plain bytes, and every text
// path ends in emit_byte or emit_unit, which check emitting() and the character limit.
class RtfReader
{
public:
    // The root group is pushed here and close_group never pops it, so top() stays valid even after
    // unbalanced closing braces.
    RtfReader(const QByteArray& rtf, qsizetype maxChars)
        : m_p(reinterpret_cast<const uchar*>(rtf.constData())), m_end(m_p + rtf.size()), m_max(maxChars)
    {
        m_groups.push_back(Group{});
    }

    RtfBody run()
    {
        while (m_p < m_end && !m_full) {
            const uchar c = *m_p++;
            switch (c) {
            case '{':
                open_group();
                break;
            case '}':
                close_group();
                break;
            case '\\':
                control();
                break;
            // Raw line breaks in RTF source are not content; only \par and similar words, or an
            // escaped line break, make a newline.
            case '\r':
            case '\n':
                break;
            default:
                m_groupStart = false;
                if (m_ucSkip > 0) {
                    --m_ucSkip;
                    break;
                }
                emit_byte(c);
                break;
            }
        }
        // Bytes still pending must be decoded before the final truncation. A body can still exceed
        // m_max here because a decoded run lands whole; the truncation cuts it back and marks the
        // body cut.
        flush();
        RtfBody body;
        body.html = m_mode == Mode::Html;
        if (m_out.size() > m_max) {
            m_out.truncate(m_max);
            m_full = true;
        }
        body.cut = m_full;
        body.text = std::move(m_out);
        return body;
    }

private:
    // Nesting beyond this is counted, not kept: the braces still pair up, the state stays bounded.
    static constexpr size_t MAX_DEPTH = 512;

    Group& top() { return m_groups.back(); }

    void open_group()
    {
        m_ucSkip = 0;
        if (m_groups.size() >= MAX_DEPTH) {
            // The deepest kept group lends its state to the counted ones; what they change is
            // undone when the last of them closes.
            if (m_overflow == 0)
                m_overflowBase = top();
            ++m_overflow;
        } else {
            m_groups.push_back(top());
        }
        m_groupStart = true;
        m_star = false;
    }

    void close_group()
    {
        m_ucSkip = 0;
        m_groupStart = false;
        m_star = false;
        // Beyond MAX_DEPTH the vector is not touched. Closing a counted group only undoes the skip
        // it opened, and the last one restores the whole saved state.
        if (m_overflow > 0) {
            if (m_overflow == m_overflowSkipFrom) {
                // The counted group that opened a skipped destination ends: so does the skip.
                top().skip = m_overflowBase.skip;
                top().fonttbl = m_overflowBase.fonttbl;
                m_overflowSkipFrom = 0;
                m_fontDef = -1;
            }
            if (--m_overflow == 0)
                top() = m_overflowBase;
            return;
        }
        // The guard keeps the root group when a stray closing brace arrives. Leaving the font
        // table forgets the font being defined, so later \fcharset words in the body change
        // nothing.
        if (m_groups.size() > 1) {
            const bool wasFont = top().fonttbl;
            m_groups.pop_back();
            if (wasFont)
                m_fontDef = -1;
        }
    }

    /// Skips the rest of the group g, which is top(). In the counted region top() stands for
    /// every counted group, so the level that opened the skip is remembered to end it there.
    void skip_destination(Group& g)
    {
        // Only the first skip started in the counted region is recorded; a skip already active
        // came from a kept group and ends when that group pops.
        if (m_overflow > 0 && m_overflowSkipFrom == 0 && !g.skip)
            m_overflowSkipFrom = m_overflow;
        g.skip = true;
    }

    // In an HTML-wrapped body, text inside \*\htmltag is always HTML source and is kept, while
    // other text is kept only outside \htmlrtf regions.
    bool emitting()
    {
        const Group& g = top();
        if (g.skip)
            return false;
        if (m_mode == Mode::Html)
            return g.htmltag || !g.htmlrtf;
        return true;
    }

    // A negative code page means no \f yet, so the default font's mapping applies; 0, whether
    // stored or not found, falls back to \ansicpg. For example, \ansicpg1251 with no font table
    // gives 1251.
    int active_codepage()
    {
        int cp = top().codepage;
        if (cp < 0) {
            // Text before any \f is in the default font.
            const auto it = m_fontCp.find(m_deff);
            cp = it != m_fontCp.end() ? it->second : 0;
        }
        return cp > 0 ? cp : m_ansiCp;
    }

    void emit_byte(uchar b)
    {
        if (!emitting())
            return;
        const int cp = active_codepage();
        // A run is decoded with one code page, so a font change flushes first. Keeping consecutive
        // \'xx bytes together lets a double-byte page such as 932 join a lead and trail byte into
        // one character.
        if (!m_pending.empty() && cp != m_pendingCp)
            flush();
        m_pendingCp = cp;
        m_pending.push_back(char(b));
        m_pendingHigh |= b >= 0x80;
        // The flush at 64 KiB bounds the buffer; a lead byte split there is held by the decoder,
        // which keeps its state for the next run in the same code page.
        if (m_pending.size() >= 64 * 1024)
            flush();
    }

    void emit_text(QStringView s)
    {
        if (!emitting())
            return;
        flush();
        m_out += s;
        check_full();
    }

    // Pending bytes are decoded first so the unit lands after the text that came before it.
    void emit_unit(char16_t u)
    {
        if (!emitting())
            return;
        flush();
        m_out += QChar(u);
        check_full();
    }

    // With m_max 10, reaching 10 characters while input remains sets m_full and stops run();
    // reaching 11 always sets it.
    void check_full()
    {
        if (m_out.size() >= m_max && !m_full) {
            // One character more than allowed tells the cut apart from a body of exactly the limit.
            m_full = m_out.size() > m_max || m_p < m_end;
        }
    }

    void flush()
    {
        if (m_pending.empty())
            return;
        // A run with no byte at 0x80 or above is appended as Latin-1 without looking up a decoder.
        if (!m_pendingHigh) {
            m_out += QLatin1StringView(m_pending.data(), qsizetype(m_pending.size()));
        } else {
            // One decoder per code page is created on first use and cached. A code page Qt cannot
            // decode falls back to Latin-1, so bytes are never dropped.
            auto it = m_decoders.find(m_pendingCp);
            if (it == m_decoders.end()) {
                QStringDecoder dec(detail::codepage_charset(m_pendingCp).toLatin1().constData());
                if (!dec.isValid())
                    dec = QStringDecoder(QStringDecoder::Latin1);
                it = m_decoders.emplace(m_pendingCp, std::move(dec)).first;
            }
            m_out += it->second.decode(QByteArrayView(m_pending.data(), qsizetype(m_pending.size())));
        }
        m_pending.clear();
        m_pendingHigh = false;
        check_full();
    }

    static bool is_alpha(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int hex_value(uchar c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Called just after a backslash. A non-letter is a control symbol; otherwise a control word,
    // with an optional signed number and one delimiting space, is read and passed to word_control.
    void control()
    {
        if (m_p >= m_end)
            return;
        const uchar c = *m_p;
        if (!is_alpha(c)) {
            ++m_p;
            symbol(c);
            return;
        }
        std::string word;
        while (m_p < m_end && is_alpha(*m_p)) {
            // Every letter is consumed but only 32 are stored, so an overlong word matches nothing
            // and does not grow memory.
            if (word.size() < 32)
                word.push_back(char(*m_p));
            ++m_p;
        }
        bool hasParam = false;
        bool negative = false;
        qint64 param = 0;
        // A minus belongs to the number only when a digit follows; otherwise it stays in the text.
        if (m_p < m_end && *m_p == '-' && m_p + 1 < m_end && m_p[1] >= '0' && m_p[1] <= '9') {
            negative = true;
            ++m_p;
        }
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            hasParam = true;
            // Further digits past this bound are read but ignored, so the value cannot overflow
            // qint64.
            if (param < 100000000000LL)
                param = param * 10 + (*m_p - '0');
            ++m_p;
        }
        if (negative)
            param = -param;
        if (m_p < m_end && *m_p == ' ')
            ++m_p;
        word_control(word, hasParam, param);
    }

    void symbol(uchar c)
    {
        const bool groupStart = m_groupStart;
        m_groupStart = false;
        // \* counts only right after an opening brace and marks the destination that follows as
        // optional.
        if (c == '*') {
            m_star = groupStart;
            m_groupStart = groupStart; // the destination's word still follows
            return;
        }
        if (c == '\'') {
            // Two hex digits; a broken escape takes what digits it has and gives nothing.
            int value = 0;
            int digits = 0;
            while (digits < 2 && m_p < m_end && hex_value(*m_p) >= 0) {
                value = value * 16 + hex_value(*m_p++);
                ++digits;
            }
            // A malformed escape still uses up its digits and one fallback slot but emits nothing.
            // For example, \'e9 gives byte 0xE9 to emit_byte.
            if (digits < 2)
                value = -1;
            if (m_ucSkip > 0) {
                --m_ucSkip;
                return;
            }
            if (value >= 0)
                emit_byte(uchar(value));
            return;
        }
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return;
        }
        switch (c) {
        case '\\': case '{': case '}':
            emit_byte(c);
            break;
        case '~':
            emit_unit(u'\u00A0');
            break;
        case '_':
            emit_unit(u'\u2011');
            break;
        // A backslash before a raw line break is taken as a paragraph break.
        case '\r': case '\n':
            emit_newline();
            break;
        case '\t':
            emit_unit(u'\t');
            break;
        default:
            break;
        }
    }

    void emit_newline()
    {
        emit_unit(u'\n');
    }

    // Handles one control word. \bin, fallback skipping and optional destinations come first, so a
    // word inside any of these cases changes no other state.
    void word_control(const std::string& w, bool hasParam, qint64 param)
    {
        const bool groupStart = m_groupStart;
        const bool star = m_star;
        m_groupStart = false;
        m_star = false;
        Group& g = top();

        // \bin's data is raw bytes of the given length, whatever they look like.
        if (w == "bin") {
            // Data after \bin is skipped unread, clamped to the input left, and never counts as
            // fallback characters.
            const qint64 n = std::clamp<qint64>(hasParam ? param : 0, 0, m_end - m_p);
            m_p += n;
            return;
        }
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return;
        }
        // An unknown optional destination is skipped whole. \*\htmltag outside HTML mode is
        // skipped as well.
        if (star && groupStart) {
            if (w == "htmltag" && m_mode == Mode::Html) {
                g.htmltag = true;
                return;
            }
            skip_destination(g);
            return;
        }
        // Inside the font table, words only build the font to code page map. For example,
        // {\f1\fcharset128 ...} stores m_fontCp[1] = 932, and a later \cpg overrides it.
        if (g.fonttbl) {
            if (w == "f" && hasParam)
                m_fontDef = int(std::clamp<qint64>(param, -1, 1 << 30));
            else if (w == "fcharset" && m_fontDef >= 0)
                m_fontCp[m_fontDef] = charset_codepage(int(param));
            else if (w == "cpg" && m_fontDef >= 0 && param > 0)
                m_fontCp[m_fontDef] = int(std::min<qint64>(param, 65535));
            return;
        }
        // The table's own group is skipped so font names are not emitted; nested font groups
        // inherit the skip and fonttbl flags by copy.
        if (w == "fonttbl") {
            g.fonttbl = true;
            skip_destination(g);
            m_fontDef = -1;
            return;
        }
        if (is_skipped_destination(w)) {
            skip_destination(g);
            return;
        }
        if (g.skip)
            return;
        if (w == "par" || w == "line" || w == "sect" || w == "page" || w == "row") {
            emit_newline();
        } else if (w == "tab" || w == "cell") {
            emit_unit(u'\t');
        } else if (w == "u" && hasParam) {
            long v = long(param);
            if (v < 0)
                v += 65536;
            if (v >= 0 && v <= 0xFFFF)
                emit_unit(char16_t(v));
            m_ucSkip = g.uc;
        } else if (w == "uc") {
            g.uc = int(std::clamp<qint64>(hasParam ? param : 1, 0, 16));
        } else if (w == "f" && hasParam) {
            // A font missing from the table gets 0, so text falls back to the document's code
            // page.
            const auto it = m_fontCp.find(int(std::clamp<qint64>(param, -1, 1 << 30)));
            g.codepage = it != m_fontCp.end() ? it->second : 0;
        } else if (w == "deff" && hasParam) {
            m_deff = int(std::clamp<qint64>(param, -1, 1 << 30));
        } else if (w == "ansicpg" && hasParam && param > 0) {
            m_ansiCp = int(std::min<qint64>(param, 65535));
        } else if (w == "htmlrtf") {
            g.htmlrtf = !hasParam || param != 0;
        } else if (w == "fromhtml") {
            // The mode is taken only from the root level or the document's outer group, not from
            // nested content.
            if (m_groups.size() <= 2)
                m_mode = Mode::Html;
        } else if (w == "fromtext") {
            // \fromtext does not replace a mode that \fromhtml already set.
            if (m_groups.size() <= 2 && m_mode == Mode::Rtf)
                m_mode = Mode::Text;
        } else if (w == "emdash") {
            emit_unit(u'\u2014');
        } else if (w == "endash") {
            emit_unit(u'\u2013');
        } else if (w == "bullet") {
            emit_unit(u'\u2022');
        } else if (w == "lquote") {
            emit_unit(u'\u2018');
        } else if (w == "rquote") {
            emit_unit(u'\u2019');
        } else if (w == "ldblquote") {
            emit_unit(u'\u201C');
        } else if (w == "rdblquote") {
            emit_unit(u'\u201D');
        } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
            emit_unit(u' ');
        }
    }

    const uchar* m_p;
    const uchar* m_end;
    qsizetype m_max;
    std::vector<Group> m_groups;
    size_t m_overflow = 0;
    Group m_overflowBase;        // the deepest kept group as the counted ones found it
    size_t m_overflowSkipFrom = 0; // the counted level that opened a skipped destination; 0: none
    bool m_groupStart = false;
    bool m_star = false;
    int m_ucSkip = 0;
    Mode m_mode = Mode::Rtf;
    int m_ansiCp = 1252;
    // Font number being defined in the font table, or -1 outside it.
    int m_fontDef = -1;
    int m_deff = 0;
    std::unordered_map<int, int> m_fontCp;
    std::map<int, QStringDecoder> m_decoders;
    std::string m_pending;
    int m_pendingCp = 0;
    bool m_pendingHigh = false;
    QString m_out;
    bool m_full = false;
};

} // namespace

// A negative limit is treated as 0. Each call builds a fresh reader, so no state carries over
// between bodies.
RtfBody decode_rtf(const QByteArray& rtf, qsizetype max_chars)
{
    return RtfReader(rtf, std::max<qsizetype>(max_chars, 0)).run();
}

// Plain text in all cases: HTML-wrapped bodies are passed through _strip_html, other bodies are
// returned as decoded.
QString rtf_to_text(const QByteArray& rtf, qsizetype max_chars)
{
    const RtfBody body = decode_rtf(rtf, max_chars);
    return body.html ? _strip_html(body.text) : body.text;
}

} // namespace tessary::rtf
