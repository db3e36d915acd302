// The .eml parser on arbitrary bytes: no crash, no leak, and every attachment inside the
// result's own folder, which cleanup removes.
#include "fuzz_support.h"

#include "tessary/intake/mail_parser.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::write_input(data, size, QStringLiteral("input.eml"));
    tessary::MailParseResult r = tessary::parse_mail(path);
    for (const auto& a : r.attachments) {
        if (QFileInfo(a.temp_path).absolutePath() != QFileInfo(r.tmp_dir()).absoluteFilePath())
            abort();
        if (a.filename.toUtf8().size() > 255 || QFileInfo(a.temp_path).fileName().toUtf8().size() > 255)
            abort();
    }
    const QString folder = r.tmp_dir();
    r.cleanup();
    if (!folder.isEmpty() && QFileInfo::exists(folder))
        abort();
    return 0;
}
