// Reads the text of the files named on the command line as the program's indexer does and
// writes each next to it as NAME.ours.txt (for comparing with pdftotext's output); prints the
// number of files not done on the error stream. Timed as a whole by compare_extract.sh.
#include "tessary/services/document_text.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* usage = "extract_cli FILE...";
    if (argc < 2)
        tessary::bench::usage_exit(usage);
    tessary::bench::refuse_unknown_options(app.arguments().mid(1), usage);
    const tessary::ExtractLimits limits;
    int not_done = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const tessary::ExtractResult r =
            tessary::DocumentTextService::extract(path, QFileInfo(path).suffix().toLower(), QString(), limits);
        if (r.state != QLatin1String("done"))
            ++not_done;
        QFile out(path + QStringLiteral(".ours.txt"));
        if (out.open(QIODevice::WriteOnly))
            out.write(r.text.toUtf8());
    }
    std::fprintf(stderr, "not_done=%d\n", not_done);
    return 0;
}
