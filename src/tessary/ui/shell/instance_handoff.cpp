/*
 * Passes a later start's file paths to the instance already running, or listens for such paths,
 * through a function table taken from a separately loaded module. hand_off_files first checks the
 * list against the limits, so an oversized list is never sent, and only then asks the table to
 * deliver it. HandoffServer asks the same table to listen and keeps the object it returns;
 * listening() reports only whether that object exists. When the module does not load, the table is
 * null: the hand-off answers false and the server does not listen.
 */
#include "tessary/ui/shell/instance_handoff.h"

#include "tessary/core/logging.h"
#include "tessary/core/modules.h"
#include "tessary/ui/shell/instance_handoff_abi.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcHandoff, "tessary.ui.handoff")

const TessaryHandoffTable* handoff()
{
    // The static keeps the result of the first call, a null table included, and every later call
    // returns that same value.
    static const auto* table = static_cast<const TessaryHandoffTable*>(
        modules::load("quorin-inbox-handoff", TESSARY_HANDOFF_ENTRY, TESSARY_HANDOFF_ABI).table);
    return table;
}

TessaryHandoffLimits table_limits(const HandoffLimits& l)
{
    // The aggregate is filled by position, so this order must match the field order of
    // TessaryHandoffLimits; reordering either struct would silently swap the limits.
    return {l.max_connections, l.max_message_bytes, l.max_paths, l.idle_ms, l.message_ms};
}
} // namespace

// The size is measured as the listener counts it: compact JSON plus one line-end byte. For
// example, ["a","b"] is 9 bytes, so it counts as 10 against max_message_bytes.
bool hand_off_files(const QStringList& paths, const QString& server_name, int timeout_ms, const HandoffLimits& limits)
{
    // What the listener would refuse is not sent. The message: the paths as a JSON array, a line end.
    if (paths.size() > limits.max_paths
        || QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact).size() + 1
               > limits.max_message_bytes) {
        logging::info(lcHandoff(), QStringLiteral("ファイルが多すぎるため、起動中のウィンドウには渡さずに開きます（%1 件）")
                                       .arg(paths.size()));
        return false;
    }
    const TessaryHandoffTable* table = handoff();
    // A null table (module not loaded) gives false, and the caller then opens its own window.
    return table && table->hand_off(paths, server_name, timeout_ms);
}

HandoffServer::HandoffServer(const QString& server_name, std::function<void(const QStringList&)> on_files,
                             QObject* parent, const HandoffLimits& limits)
    : QObject(parent)
{
    const TessaryHandoffTable* table = handoff();
    if (!table)
        return;
    QString error;
    // The returned object is a child of this server, so it is deleted with the server, and
    // listening stops then.
    m_listener = table->listen(server_name, on_files, table_limits(limits), this, &error);
    // A null listener with an empty error means another program already listens; that is normal
    // and is not logged.
    if (!m_listener && !error.isEmpty())
        logging::warning(lcHandoff(), QStringLiteral("受け渡し用の接続を開けません: %1").arg(error));
}

HandoffServer::~HandoffServer() = default;

bool HandoffServer::listening() const
{
    return m_listener != nullptr;
}

} // namespace tessary::ui
