/*
 * Reads exported files back by running a Python script from the source tree, which prints JSON
 * describing a CSV file or a workbook. run_reader throws when the process fails or its output is
 * not JSON. export_reader_missing lets a test check beforehand that python3 and openpyxl are
 * present.
 */
#include "support/xlsx_reader.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <stdexcept>

namespace tessary::test {

namespace {

const QString PYTHON = QStringLiteral("/usr/bin/python3");
// Beside this file in the source tree.
const QString SCRIPT = QStringLiteral(TESSARY_TEST_SUPPORT_DIR "/read_export.py");

QJsonObject run_reader(const QString& kind, const QString& path)
{
    QProcess p;
    p.start(PYTHON, {SCRIPT, kind, path});
    // Waits up to two minutes. A timeout, a crash or a nonzero exit throws with the script's
    // stderr.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("export reader failed: " +
                                 QString::fromUtf8(p.readAllStandardError()).toStdString());
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &err);
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error("export reader printed no JSON: " + err.errorString().toStdString());
    // Output that parses but is not a JSON object yields an empty object here.
    return doc.object();
}

} // namespace

QString export_reader_missing()
{
    if (!QFileInfo(PYTHON).isExecutable())
        return QStringLiteral("no /usr/bin/python3");
    QProcess p;
    p.start(PYTHON, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    // Waits up to a minute; the import exits nonzero when openpyxl is absent.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("python3-openpyxl is not installed (scripts/deps.sh)");
    return {};
}

QJsonObject read_csv_export(const QString& path)
{
    return run_reader(QStringLiteral("csv"), path);
}

QJsonObject read_xlsx_export(const QString& path)
{
    return run_reader(QStringLiteral("xlsx"), path);
}

double displayed_width(double stored)
{
    // Takes off the 5-pixel padding at 7 pixels per character. For example, stored 10.0 gives (70
    // − 5) / 7 ≈ 9.29.
    return (stored * 7.0 - 5.0) / 7.0;
}

} // namespace tessary::test
