#pragma once

// The bench tools' arguments: one a tool does not know ends it with its usage and status 2 before
// it touches any folder, so "--help" is never taken for a data root, a path or a count.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace tessary::bench {

/// Prints the usage and ends the program with status 2.
[[noreturn]] inline void usage_exit(const char* usage)
{
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(2);
}

/// Ends with the usage when an argument begins with "-" and is not one of known.
inline void refuse_unknown_options(const QStringList& args, const char* usage, const QStringList& known = {})
{
    for (const QString& a : args)
        if (a.startsWith(QLatin1Char('-')) && !known.contains(a))
            usage_exit(usage);
}

/// The whole number in text, at least min; anything else ends with the usage.
inline long long count_arg(const QString& text, const char* usage, long long min = 1)
{
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (!ok || n < min)
        usage_exit(usage);
    return n;
}

} // namespace tessary::bench
