// The configuration loader on arbitrary YAML. Loading creates the configured folders, so any
// folder setting is pointed into the scratch folder first: the fuzzer must not make folders
// elsewhere on the machine.
#include "fuzz_support.h"

#include "tessary/core/config.h"

#include <QDir>

#include <yaml-cpp/yaml.h>

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString& scratch = fuzz::scratch_dir();
    QDir::setCurrent(scratch);
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        YAML::Node doc = YAML::Load(text);
        if (doc.IsMap()) {
            bool changed = false;
            for (const char* key : {"data_root", "db_path", "files_root"}) {
                if (doc[key]) {
                    doc[key] = QString(scratch + QStringLiteral("/root/") + QLatin1String(key)).toStdString();
                    changed = true;
                }
            }
            if (changed) {
                YAML::Emitter out;
                out << doc;
                text = out.c_str();
            }
        }
    } catch (const std::exception&) {
        // Unreadable YAML: the loader refuses it before making any folder.
    }
    const QString path = fuzz::write_input(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                           QStringLiteral("tessary_config.yaml"));
    try {
        (void)tessary::load_config(path, true);
    } catch (const std::exception&) {
    }
    return 0;
}
