// Parses mail files as the program does and prints what came out; with --quiet prints only the
// attachment count and bytes (for timing). A winmail.dat (".dat" or ".tnef") is unpacked as a
// mail's winmail.dat part would be. The temporary folder is removed before exit unless
// --keep is given.
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/tnef_intake.h"
#include "bench_args.h"

#include <QFile>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    tessary::bench::refuse_unknown_options(args, "parse_mail_cli [--quiet] [--keep] MAIL...",
                                           {QStringLiteral("--quiet"), QStringLiteral("--keep")});
    const bool quiet = args.removeAll(QStringLiteral("--quiet")) > 0;
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    QTextStream out(stdout);
    int failures = 0;
    for (const QString& path : args) {
        tessary::MailParseResult r;
        if (path.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive) || path.endsWith(QStringLiteral(".tnef"), Qt::CaseInsensitive)) {
            r.source_path = path;
            r.source_type = QStringLiteral("tnef");
            QFile file(path);
            tessary::detail::PackedBody body;
            r.ok = file.open(QIODevice::ReadOnly) && tessary::detail::unpack_tnef(r, file.readAll(), 4 * 1024 * 1024, &body);
            r.body_text = body.text;
            r.body_html = body.html;
        } else {
            r = tessary::parse_mail(path);
        }
        qint64 bytes = 0;
        for (const auto& a : r.attachments)
            bytes += a.size_bytes;
        if (quiet) {
            out << "attachments=" << r.attachments.size() << " bytes=" << bytes << "\n";
        } else {
            out << "== " << path << "\n"
                << "ok=" << r.ok << " type=" << r.source_type << "\n"
                << "subject=[" << r.subject << "]\n"
                << "from_name=[" << r.from_name << "] from_email=[" << r.from_email << "]\n"
                << "to=[" << r.to << "]\ncc=[" << r.cc << "]\ndate=[" << r.date << "]\n"
                << "body_text=[" << r.body_text.left(160).replace(u'\n', QStringLiteral("\\n")) << "]\n"
                << "body_html=" << r.body_html.size() << " chars\n";
            for (const auto& a : r.attachments)
                out << "  att [" << a.filename << "] " << a.size_bytes << " " << a.content_type << " -> " << a.temp_path << "\n";
            for (const auto& w : r.warnings)
                out << "  warning: " << w << "\n";
            for (const auto& e : r.errors)
                out << "  error: " << e << "\n";
        }
        if (!r.ok)
            ++failures;
        if (keep)
            out << "tmp=" << r.tmp_dir() << "\n";
        else
            r.cleanup();
        if (keep) {
            // Leave the folder for inspection: forget it without removing.
            new tessary::MailParseResult(std::move(r));
        }
    }
    out.flush();
    return failures ? 1 : 0;
}
