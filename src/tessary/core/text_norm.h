#pragma once

// The one normal form of searched text: what the index holds and what a query is looked up as.

#include <QList>
#include <QString>

namespace tessary::text_norm {

/// Unicode NFKC (full-width Latin and digits, half-width katakana, circled digits...) followed
/// by case folding. The text is normalised a piece at a time (a character with the marks that
/// follow it, a half-width sound mark included), so that each piece of the result comes from
/// one known place of the input; the index and the excerpts rely on the same cut.
QString normal_form(const QString& text);

/// The normal form with, for every UTF-16 unit of it, the offset of the input piece it comes
/// from: a match found in the normal form is shown on the text as written.
struct Mapped
{
    QString text;
    QList<qsizetype> source_at; // text.size() + 1 entries; the last one is the input's size
};
Mapped normal_form_mapped(const QString& text);

/// Where needle (already in normal form) first occurs in text as written: start and length in
/// text, or start -1.
std::pair<qsizetype, qsizetype> find_in_written(const QString& text, const QString& normal_needle);

} // namespace tessary::text_norm
