// Office Open XML text: the zip container through the document readers' module (libzip), the
// parts through QXmlStreamReader.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_readers.h"
#include "tessary/services/document_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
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

/// The text of one part: the character data of text elements (w:t, a:t, t), a line break at
/// the end of each paragraph or row, a tab for a tab. A document type declaration is refused:
/// no entity beyond XML's predefined five is ever expanded.
bool read_part(const QByteArray& xml, TextSink& sink, QString& error)
{
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(true);
    bool in_text = false;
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
        if (sink.stopped())
            return true;
    }
    if (reader.hasError()) {
        error = S::fill(S::DOC_TEXT_XML_BROKEN, {{"detail", reader.errorString()}});
        return false;
    }
    return true;
}

} // namespace

bool DocumentTextService::detail::has_ooxml()
{
    const TessaryDocumentReaders* readers = document_readers::get();
    return readers && readers->zip_open;
}

ExtractResult DocumentTextService::detail::extract_ooxml(const QByteArray& data, const QString& ext,
                                                         const ExtractLimits& limits)
{
    const TessaryDocumentReaders* readers = document_readers::get();
    if (!readers || !readers->zip_open)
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
            // Read no more than the directory said, plus one byte to catch an entry that lies.
            QByteArray xml(qsizetype(part.size) + 1, Qt::Uninitialized);
            const int64_t got = readers->zip_read(archive.get(), part.index, xml.data(), uint64_t(xml.size()), error, sizeof error);
            if (got < 0)
                return broken();
            if (uint64_t(got) > part.size)
                return bomb;
            xml.truncate(qsizetype(got));
            QString part_error;
            if (!read_part(xml, sink, part_error))
                return ExtractResult{FileTextState::FAILED, part_error, {}};
            if (sink.stopped())
                return sink.result();
        }
    }
    return sink.result();
}

} // namespace tessary
