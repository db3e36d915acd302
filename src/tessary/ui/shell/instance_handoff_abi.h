#pragma once

// The table between the program and its quorin-inbox-handoff module, which passes a later
// start's files to the running window over a local socket (Qt Network). The module is loaded
// just after the first window is painted, or by a later start that has files to pass, so Qt
// Network and the libraries under it cost nothing while the first window is being shown. Both
// sides are built together against the same Qt, so the table may carry Qt types.

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

/// What one listener takes from later starts: the socket is open to every program of the user,
/// so what arrives is bounded like any outside input.
struct TessaryHandoffLimits
{
    int max_connections;       // open at once; a further one is closed at once
    qint64 max_message_bytes;  // one message, its line end included
    int max_paths;             // in one message, and waiting to be opened at any moment
    int idle_ms;               // a connection that sends nothing for this long is dropped
    int message_ms;            // and one whose message is not complete by then
};

struct TessaryHandoffTable
{
    int abi; // TESSARY_HANDOFF_ABI
    /// Passes paths to the program listening under name: true when it took them within
    /// timeout_ms.
    bool (*hand_off)(const QStringList& paths, const QString& name, int timeout_ms);
    /// Listens under name, for this user only, and gives each later start's paths to on_files
    /// (queued, after the answer went out). A message past the limits gets no answer (the later
    /// start then opens its own window). The returned object, a child of parent, stops listening
    /// when deleted. Null when another program already listens (error empty) or the name cannot
    /// be taken (error says why). A name no program answers on is taken over.
    QObject* (*listen)(const QString& name, const std::function<void(const QStringList&)>& on_files,
                       const TessaryHandoffLimits& limits, QObject* parent, QString* error);
};

inline constexpr int TESSARY_HANDOFF_ABI = 2;
inline constexpr const char* TESSARY_HANDOFF_ENTRY = "tessary_handoff";
