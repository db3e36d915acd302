#pragma once

// The one rule for "this text is a date" in SQL, the same the screens apply to a row's marks: the
// first ten characters read YYYY-MM-DD with digits, a month 01–12 and a day 01–31. Dates are
// compared as text, and text that is no date must take part in no count or list: "不明" sorts
// after every date (so it was "received this week"), "" before every one (so it was "stale"),
// and "2026-1-5" before "2026-12-…" (so it was "overdue").
//
// Written with substr and BETWEEN on single characters only, so that both engines read it the
// same way. `column` is a string literal naming the column or expression.
#define TESSARY_DIGIT_AT(column, pos) "substr(" column ", " #pos ", 1) BETWEEN '0' AND '9'"
#define TESSARY_DATE_SHAPED(column)                                                                 \
    "(" TESSARY_DIGIT_AT(column, 1) " AND " TESSARY_DIGIT_AT(column, 2) " AND "                   \
    TESSARY_DIGIT_AT(column, 3) " AND " TESSARY_DIGIT_AT(column, 4) " AND substr(" column         \
    ", 5, 1) = '-' AND " TESSARY_DIGIT_AT(column, 6) " AND " TESSARY_DIGIT_AT(column, 7)          \
    " AND substr(" column ", 8, 1) = '-' AND " TESSARY_DIGIT_AT(column, 9) " AND "                \
    TESSARY_DIGIT_AT(column, 10) " AND substr(" column ", 6, 2) BETWEEN '01' AND '12'"            \
    " AND substr(" column ", 9, 2) BETWEEN '01' AND '31')"
