/*
 * Unpacks a TNEF stream into saved attachments and a standby body, and turns a compressed-RTF
 * value into a body. unpack_tnef reads the stream with read_tnef, maps each attachment onto a
 * msg::MsgAttachment and saves it numbered from 1. The body is taken from the HTML first, then
 * from the compressed RTF, then from the plain text, each kept to limit characters. Read and save
 * failures become warnings in r; a FileSystemError while saving is rethrown.
 */
#include "tessary/intake/tnef_intake.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_attachments.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/intake/rtf_decoder.h"
#include "tessary/intake/tnef_reader.h"

namespace tessary::detail {

namespace {

Q_LOGGING_CATEGORY(lcMailParser, "tessary.mail_parser")

// RTF carries its formatting around the text: the decompressed document may be this many times
// the text it yields before the read stops.
constexpr qsizetype RTF_PER_TEXT = 16;

// Only ever sets *cut and never clears it, so a flag raised earlier stays raised.
void cap(QString* s, qsizetype limit, bool* cut)
{
    if (s->size() > limit) {
        s->truncate(limit);
        *cut = true;
    }
}

} // namespace

PackedBody body_from_compressed_rtf(MailParseResult& r, const QByteArray& value, qsizetype limit)
{
    PackedBody body;
    if (value.isEmpty())
        return body;
    try {
        bool rtfCut = false;
        // The decompressed document is bounded at sixteen bytes per wanted character: a limit of
        // 100000 allows 1,600,000 bytes.
        const QByteArray doc = rtf::decompress_rtf(value, limit * RTF_PER_TEXT, &rtfCut);
        rtf::RtfBody decoded = rtf::decode_rtf(doc, limit);
        // A document cut during decompression may still decode to fewer than limit characters, so
        // either cut marks the body.
        body.cut = rtfCut || decoded.cut;
        (decoded.html ? body.html : body.text) = decoded.text.trimmed();
    } catch (const std::exception& e) {
        r.warnings << S::fill(S::MAIL_RTF_UNREADABLE, {{"detail", error_text(e)}});
        logging::error(lcMailParser(), QStringLiteral("compressed rtf body failed"), e);
    }
    return body;
}

bool unpack_tnef(MailParseResult& r, const QByteArray& bytes, qsizetype limit, PackedBody* body)
{
    tnef::TnefMessage m;
    try {
        m = tnef::read_tnef(bytes);
    } catch (const std::exception& e) {
        r.warnings << S::fill(S::MAIL_TNEF_UNREADABLE, {{"detail", error_text(e)}});
        logging::error(lcMailParser(), QStringLiteral("tnef read failed"), e);
        return false;
    }
    r.warnings << m.warnings;
    for (qsizetype i = 0; i < m.attachments.size(); ++i) {
        tnef::TnefAttachment& a = m.attachments[i];
        msg::MsgAttachment att;
        att.long_filename = a.long_filename;
        att.short_filename = a.title;
        att.display_name = a.display_name;
        att.mime_type = a.mime_type;
        // Its name comes from the display name, then the title, then the long filename.
        if (a.embedded_message) {
            // An attached message travels as a TNEF stream of its own: kept whole, as one file.
            QString name = !a.display_name.isEmpty() ? a.display_name : !a.title.isEmpty() ? a.title : a.long_filename;
            if (name.isEmpty())
                name = QStringLiteral("attachment_%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            att.long_filename = name + QStringLiteral(".dat");
            att.mime_type = QStringLiteral("application/ms-tnef");
        }
        if (!a.data.isEmpty())
            att.data = std::move(a.data);
        try {
            // The index is 1-based, matching the generated names above.
            save_msg_attachment(r, att, int(i) + 1);
        } catch (const FileSystemError&) {
            throw; // the folder itself failed: the caller ends the extraction
        } catch (const std::exception& e) {
            r.warnings << QStringLiteral("添付の抽出に失敗しました: %1").arg(error_text(e));
            logging::error(lcMailParser(), QStringLiteral("tnef attachment save failed"), e);
        }
    }
    if (body) {
        *body = PackedBody{};
        // Whitespace-only HTML counts as none.
        if (!m.body_html.trimmed().isEmpty()) {
            body->html = m.body_html.trimmed();
            cap(&body->html, limit, &body->cut);
        } else if (!m.rtf_compressed.isEmpty()) {
            *body = body_from_compressed_rtf(r, m.rtf_compressed, limit);
        }
        // Also reached when the compressed RTF was damaged or decoded to nothing.
        if (body->text.isEmpty() && body->html.isEmpty()) {
            body->text = m.body_text.trimmed();
            cap(&body->text, limit, &body->cut);
        }
    }
    return true;
}

} // namespace tessary::detail
