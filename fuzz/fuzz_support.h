#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: one Qt application object and a private scratch folder.
namespace fuzz {

/// Sets up once per process (Qt core application, quiet logging) and gives the scratch folder.
const QString& scratch_dir();
/// Writes the input to a file of the given name in the scratch folder and gives its path.
QString write_input(const uint8_t* data, size_t size, const QString& name);

} // namespace fuzz
