// Office Open XML text through libzip and QXmlStreamReader.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace tessary {

namespace {

struct ZipCloser
{
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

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
    return true;
}

ExtractResult DocumentTextService::detail::extract_ooxml(const QByteArray& data, const QString& ext,
                                                         const ExtractLimits& limits)
{
    const auto broken = [](const QString& detail) {
        return ExtractResult{FileTextState::FAILED, S::fill(S::DOC_TEXT_ZIP_BROKEN, {{"detail", detail}}), {}};
    };
    const ExtractResult bomb{FileTextState::FAILED, S::DOC_TEXT_ZIP_BOMB, {}};
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &err);
    if (!source) {
        const QString detail = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return broken(detail);
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &err));
    if (!archive) {
        zip_source_free(source);
        const QString detail = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return broken(detail);
    }
    zip_error_fini(&err);

    // The whole directory is judged before anything is inflated.
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0 || entries > limits.max_zip_entries)
        return bomb;
    const QList<QRegularExpression> wanted = text_parts(ext);
    QList<QList<std::pair<QString, zip_uint64_t>>> found(wanted.size());
    qint64 total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0)
            return broken(QString::fromUtf8(zip_strerror(archive.get())));
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_NAME))
            return broken(QStringLiteral("entry %1").arg(i));
        total += qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(limits.max_zip_total_bytes) + 1));
        if (qint64(st.size) > limits.max_zip_entry_bytes || total > limits.max_zip_total_bytes)
            return bomb;
        if (st.size > 1024 * 1024 && st.size / std::max<zip_uint64_t>(st.comp_size, 1) > zip_uint64_t(limits.max_zip_ratio))
            return bomb;
        const QString name = QString::fromUtf8(st.name);
        for (qsizetype k = 0; k < wanted.size(); ++k)
            if (wanted.at(k).match(name).hasMatch())
                found[k].append({name, zip_uint64_t(i)});
    }

    TextSink sink(limits);
    for (auto& group : found) {
        std::sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
        for (const auto& [name, index] : group) {
            zip_stat_t st;
            zip_stat_init(&st);
            zip_stat_index(archive.get(), index, 0, &st);
            std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), index, 0));
            if (!entry)
                return broken(QString::fromUtf8(zip_strerror(archive.get())));
            // Read no more than the directory said, plus one byte to catch an entry that lies.
            QByteArray xml(qsizetype(st.size) + 1, Qt::Uninitialized);
            qint64 got = 0;
            while (got < xml.size()) {
                const zip_int64_t n = zip_fread(entry.get(), xml.data() + got, zip_uint64_t(xml.size() - got));
                if (n < 0)
                    return broken(QString::fromUtf8(zip_file_strerror(entry.get())));
                if (n == 0)
                    break;
                got += n;
            }
            if (got > qint64(st.size))
                return bomb;
            xml.truncate(got);
            QString error;
            if (!read_part(xml, sink, error))
                return ExtractResult{FileTextState::FAILED, error, {}};
            if (sink.stopped())
                return sink.result();
        }
    }
    return sink.result();
}

} // namespace tessary
