// Office Open XML text: the zip container through the document readers' module (libzip), the
// parts through QXmlStreamReader, fed in pieces.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_readers.h"
#include "tessary/services/document_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tessary {

namespace {

/// The parts that hold a document's text, in reading order.
QList<QRegularExpression> text_parts(const QString& ext)
{
    auto re = [](const char* p) { return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(p))); };
    if (ext.startsWith(QLatin1Char('d')))
        return {re(R"(word/document\.xml)"), re(R"(word/(header|footer)\d*\.xml)"),
                re(R"(word/(footnotes|endnotes|comments)\.xml)")};
    if (ext.startsWith(QLatin1Char('x')))
        return {re(R"(xl/sharedStrings\.xml)"), re(R"(xl/worksheets/sheet\d+\.xml)")};
    return {re(R"(ppt/slides/slide\d+\.xml)"), re(R"(ppt/notesSlides/notesSlide\d+\.xml)")};
}

/// Names in the order a reader meets them: slide2 before slide10.
bool natural_less(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

/// The shape of an XML part, checked on its bytes before QXmlStreamReader sees them. The reader
/// takes a start tag whole, comparing its attributes pairwise, keeps a frame for each open
/// element and holds a token until it ends: none of these may grow with a hostile file, so the
/// attributes of one element, the nesting and the length of one token are bounded here.
class XmlShape
{
public:
    static constexpr int MAX_DEPTH = 256;
    static constexpr int MAX_ATTRIBUTES = 256;

    explicit XmlShape(qint64 max_run) : m_maxRun(max_run) {}

    /// Scans the next bytes: how many of them keep within the bounds (all unless one is broken).
    qsizetype scan(const char* p, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i) {
            if (!step(p[i]))
                return i;
        }
        return n;
    }

    /// Why the bytes after the last scan's count were refused; empty while nothing was.
    const QString& refused() const { return m_refused; }

private:
    enum class State { Text, Open, StartTag, Quoted, EndTag, Bang, Until };

    bool refuse(const QString& reason)
    {
        m_refused = reason;
        return false;
    }

    void enter(State s)
    {
        m_state = s;
        m_run = 0;
    }

    /// Waits for the terminator of a comment, CDATA section, processing instruction or declaration.
    void until(const char* terminator)
    {
        enter(State::Until);
        m_terminator = terminator;
        m_matched = 0;
    }

    bool step(char c)
    {
        if (++m_run > m_maxRun)
            return refuse(S::fill(S::DOC_TEXT_XML_RUN_TOO_LONG, {{"mb", QString::number(double(m_maxRun) / (1024.0 * 1024.0))}}));
        switch (m_state) {
        case State::Text:
            if (c == '<')
                enter(State::Open);
            break;
        case State::Open:
            if (c == '/') {
                enter(State::EndTag);
            } else if (c == '?') {
                until("?>");
            } else if (c == '!') {
                enter(State::Bang);
                m_bang.clear();
            } else {
                enter(State::StartTag);
                m_attributes = 0;
                m_slash = false;
            }
            break;
        case State::StartTag:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '=') {
                if (++m_attributes > MAX_ATTRIBUTES)
                    return refuse(S::fill(S::DOC_TEXT_XML_TOO_MANY_ATTRIBUTES, {{"max", QString::number(MAX_ATTRIBUTES)}}));
            } else if (c == '>') {
                if (!m_slash && ++m_depth > MAX_DEPTH)
                    return refuse(S::fill(S::DOC_TEXT_XML_TOO_DEEP, {{"max", QString::number(MAX_DEPTH)}}));
                enter(State::Text);
            }
            m_slash = c == '/';
            break;
        case State::Quoted:
            if (c == m_quote)
                m_state = State::StartTag;
            break;
        case State::EndTag:
            if (c == '>') {
                m_depth = std::max(0, m_depth - 1);
                enter(State::Text);
            }
            break;
        case State::Bang:
            m_bang += c;
            if (m_bang == "--")
                until("-->");
            else if (m_bang == "[CDATA[")
                until("]]>");
            else if (!QByteArrayView("--").startsWith(m_bang) && !QByteArrayView("[CDATA[").startsWith(m_bang)) {
                // A declaration: the reader refuses a DTD.
                if (c == '>')
                    enter(State::Text);
                else
                    until(">");
            }
            break;
        case State::Until: {
            const qsizetype length = qsizetype(std::strlen(m_terminator));
            if (c == m_terminator[m_matched]) {
                if (++m_matched == length)
                    enter(State::Text);
            } else if (c == m_terminator[0]) {
                // "]]]>" and "--->" still end: a repeated first character keeps the match.
                m_matched = m_matched == 2 && m_terminator[1] == c ? 2 : 1;
            } else {
                m_matched = 0;
            }
            break;
        }
        }
        return true;
    }

    const qint64 m_maxRun;
    State m_state = State::Text;
    qint64 m_run = 0;
    int m_depth = 0;
    int m_attributes = 0;
    bool m_slash = false;
    char m_quote = 0;
    QByteArray m_bang;
    const char* m_terminator = "";
    qsizetype m_matched = 0;
    QString m_refused;
};

/// Closes a zip entry opened for reading in pieces.
struct EntryCloser
{
    const TessaryDocumentReaders* readers;
    void operator()(void* entry) const { readers->zip_entry_close(entry); }
};

/// The text of one part, read from the archive in pieces: the character data of text elements
/// (w:t, a:t, t), a line break at the end of each paragraph or row, a tab for a tab. A document
/// type declaration is refused: no entity beyond XML's predefined five is ever expanded. False
/// with error when the part cannot be read; a bound of time, size or shape stops the sink.
bool read_part(const TessaryDocumentReaders* readers, void* archive, uint64_t index, uint64_t size, TextSink& sink,
               const ExtractLimits& limits, QString& error)
{
    char zip_error[256] = "";
    std::unique_ptr<void, EntryCloser> entry(readers->zip_entry_open(archive, index, zip_error, sizeof zip_error),
                                             EntryCloser{readers});
    if (!entry) {
        error = S::fill(S::DOC_TEXT_ZIP_BROKEN, {{"detail", QString::fromUtf8(zip_error)}});
        return false;
    }
    // A token may hold as much text as the sink keeps, and twice that for the sake of markup.
    XmlShape shape(std::max<qint64>(limits.max_text_bytes, 64 * 1024) * 2);
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(true);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    uint64_t got = 0;
    bool ended = false;
    bool in_text = false;
    quint32 tokens = 0;
    for (;;) {
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                error = S::DOC_TEXT_XML_DTD;
                return false;
            case QXmlStreamReader::EntityReference:
                // Never declared, so never expanded.
                break;
            case QXmlStreamReader::StartElement: {
                const QStringView name = reader.name();
                if (name == u"t")
                    in_text = true;
                else if (name == u"tab")
                    sink.append(u"\t");
                else if (name == u"br" || name == u"cr")
                    sink.append(u"\n");
                break;
            }
            case QXmlStreamReader::EndElement: {
                const QStringView name = reader.name();
                if (name == u"t")
                    in_text = false;
                else if (name == u"p" || name == u"row" || name == u"si")
                    sink.append(u"\n");
                else if (name == u"c")
                    sink.append(u"\t");
                break;
            }
            case QXmlStreamReader::Characters:
                if (in_text)
                    sink.append(reader.text());
                break;
            default:
                break;
            }
            // The clock is read inside the loop too: markup alone, without a text to append,
            // must not outlast the bound.
            if (sink.stopped() || (++tokens % 1024 == 0 && !sink.within_time()))
                return true;
        }
        if (reader.error() == QXmlStreamReader::NoError)
            return true;
        if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || ended) {
            error = S::fill(S::DOC_TEXT_XML_BROKEN, {{"detail", reader.errorString()}});
            return false;
        }
        // The reader wants more than it was given.
        if (!shape.refused().isEmpty()) {
            sink.stop(shape.refused());
            return true;
        }
        if (!sink.within_time())
            return true;
        const int64_t n = readers->zip_entry_read(entry.get(), chunk.data(), uint64_t(chunk.size()), zip_error, sizeof zip_error);
        if (n < 0) {
            error = S::fill(S::DOC_TEXT_ZIP_BROKEN, {{"detail", QString::fromUtf8(zip_error)}});
            return false;
        }
        // An entry that inflates beyond what the directory said lies about its size.
        got += uint64_t(n);
        if (got > size) {
            error = S::DOC_TEXT_ZIP_BOMB;
            return false;
        }
        ended = n == 0;
        reader.addData(QByteArray(chunk.constData(), shape.scan(chunk.constData(), qsizetype(n))));
    }
}

} // namespace

bool DocumentTextService::detail::has_ooxml()
{
    const TessaryDocumentReaders* readers = document_readers::get();
    return readers && readers->zip_open && readers->zip_entry_open;
}

ExtractResult DocumentTextService::detail::extract_ooxml(const QByteArray& data, const QString& ext,
                                                         const ExtractLimits& limits)
{
    const TessaryDocumentReaders* readers = document_readers::get();
    if (!readers || !readers->zip_open || !readers->zip_entry_open)
        return ExtractResult{FileTextState::SKIPPED, S::DOC_TEXT_UNSUPPORTED, {}};
    char error[256] = "";
    const auto broken = [&error] {
        return ExtractResult{FileTextState::FAILED, S::fill(S::DOC_TEXT_ZIP_BROKEN, {{"detail", QString::fromUtf8(error)}}), {}};
    };
    const ExtractResult bomb{FileTextState::FAILED, S::DOC_TEXT_ZIP_BOMB, {}};
    const auto close = [readers](void* z) { readers->zip_close(z); };
    std::unique_ptr<void, decltype(close)> archive(readers->zip_open(data.constData(), size_t(data.size()), error, sizeof error),
                                                   close);
    if (!archive)
        return broken();

    // The whole directory is judged before anything is inflated.
    const int64_t entries = readers->zip_count(archive.get());
    if (entries < 0 || entries > limits.max_zip_entries)
        return bomb;
    const QList<QRegularExpression> wanted = text_parts(ext);
    struct Part
    {
        QString name;
        uint64_t index;
        uint64_t size;
    };
    QList<QList<Part>> found(wanted.size());
    qint64 total = 0;
    for (int64_t i = 0; i < entries; ++i) {
        TessaryZipEntry st{};
        if (readers->zip_stat(archive.get(), uint64_t(i), &st, error, sizeof error) != 0)
            return broken();
        total += qint64(std::min<uint64_t>(st.size, uint64_t(limits.max_zip_total_bytes) + 1));
        if (st.size > uint64_t(limits.max_zip_entry_bytes) || total > limits.max_zip_total_bytes)
            return bomb;
        if (st.size > 1024 * 1024 && st.size / std::max<uint64_t>(st.comp_size, 1) > uint64_t(limits.max_zip_ratio))
            return bomb;
        const QString name = QString::fromUtf8(st.name);
        for (qsizetype k = 0; k < wanted.size(); ++k)
            if (wanted.at(k).match(name).hasMatch())
                found[k].append({name, uint64_t(i), st.size});
    }

    TextSink sink(limits);
    for (auto& group : found) {
        std::sort(group.begin(), group.end(), [](const Part& a, const Part& b) { return natural_less(a.name, b.name); });
        for (const Part& part : group) {
            QString part_error;
            if (!read_part(readers, archive.get(), part.index, part.size, sink, limits, part_error))
                return ExtractResult{FileTextState::FAILED, part_error, {}};
            if (sink.stopped())
                return sink.result();
        }
    }
    return sink.result();
}

} // namespace tessary
