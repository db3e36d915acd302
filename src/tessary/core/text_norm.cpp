#include "tessary/core/text_norm.h"

namespace tessary::text_norm {

namespace {

/// Marks that join the character before them: combining marks, and the half-width voiced and
/// semi-voiced sound marks, which NFKC composes with the katakana before them.
bool joins_previous(char32_t cp)
{
    return cp == 0xFF9E || cp == 0xFF9F || QChar::combiningClass(cp) != 0 || (cp >= 0x3099 && cp <= 0x309A);
}

/// Characters that NFKC and case folding leave as they are, decided without asking Qt: the bulk
/// of Japanese text (kanji, hiragana, full-width katakana) and ASCII apart from capitals.
bool unchanged(char32_t cp)
{
    if (cp < 0x80)
        return !(cp >= 'A' && cp <= 'Z');
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA);
}

template <typename Emit>
void walk(const QString& text, Emit emit)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    QString piece;
    while (i < n) {
        const qsizetype start = i;
        char32_t cp = text.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            len = 2;
        }
        i += len;
        // Marks that follow belong to this piece.
        bool simple = unchanged(cp);
        while (i < n) {
            char32_t next = text.at(i).unicode();
            qsizetype nlen = 1;
            if (QChar::isHighSurrogate(next) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                next = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                nlen = 2;
            }
            if (!joins_previous(next))
                break;
            simple = false;
            i += nlen;
        }
        if (simple) {
            emit(QStringView(text).mid(start, len), start);
            continue;
        }
        if (len == 1 && i - start == 1 && cp >= 'A' && cp <= 'Z') {
            const QChar lower(char16_t(cp + ('a' - 'A')));
            emit(QStringView(&lower, 1), start);
            continue;
        }
        piece = text.mid(start, i - start).normalized(QString::NormalizationForm_KC).toCaseFolded();
        emit(QStringView(piece), start);
    }
}

} // namespace

QString normal_form(const QString& text)
{
    QString out;
    out.reserve(text.size());
    walk(text, [&](QStringView piece, qsizetype) { out += piece; });
    return out;
}

Mapped normal_form_mapped(const QString& text)
{
    Mapped m;
    m.text.reserve(text.size());
    m.source_at.reserve(text.size() + 1);
    walk(text, [&](QStringView piece, qsizetype at) {
        m.text += piece;
        for (qsizetype k = 0; k < piece.size(); ++k)
            m.source_at.append(at);
    });
    m.source_at.append(text.size());
    return m;
}

std::pair<qsizetype, qsizetype> find_in_written(const QString& text, const QString& normal_needle)
{
    if (normal_needle.isEmpty())
        return {-1, 0};
    const Mapped m = normal_form_mapped(text);
    const qsizetype at = m.text.indexOf(normal_needle);
    if (at < 0)
        return {-1, 0};
    const qsizetype from = m.source_at.at(at);
    // The end: the start of the first piece after the match (a piece is never split in the
    // written text, so a match ending inside a piece takes the whole piece).
    qsizetype end_norm = at + normal_needle.size();
    while (end_norm < m.text.size() && m.source_at.at(end_norm) == m.source_at.at(end_norm - 1))
        ++end_norm;
    return {from, m.source_at.at(end_norm) - from};
}

} // namespace tessary::text_norm
