/*
 * Supplies the default ScreenFactories: lambdas that build the inbox home frame, pass it a refresh
 * or dropped files, and open the new-incident dialog.
 */
#include "tessary/ui/shell/app.h"

#include "tessary/ui/home/home_frame.h"
#include "tessary/ui/home/new_incident_dialog.h"

namespace tessary::ui {

ScreenFactories default_screen_factories()
{
    ScreenFactories f;
    f.home = [](QWidget* parent, InboxApp& app) -> QWidget* { return new InboxHomeFrame(parent, app); };
    f.refresh_home = [](QWidget* home) {
        // qobject_cast gives null for a null pointer or any other widget type, so a home that is
        // not an InboxHomeFrame is simply left untouched.
        if (auto* frame = qobject_cast<InboxHomeFrame*>(home))
            frame->refresh();
    };
    f.drop_on_home = [](QWidget* home, const QStringList& paths) {
        if (auto* frame = qobject_cast<InboxHomeFrame*>(home))
            frame->handle_files(paths);
    };
    // The dialog lives on the heap, and open() returns at once. deleteLater on finished frees it
    // however it closes. A request without drop files passes an empty list.
    f.new_incident_dialog = [](InboxApp& app, const NewIncidentRequest& request, std::function<void(qint64)> on_created) {
        auto* dialog = new NewIncidentDialog(app, std::move(on_created),
                                             {.drop_files = request.drop_files.value_or(QStringList()),
                                              .prefilled_title = request.prefilled_title,
                                              .mail_result = request.mail_result});
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->open();
    };
    // No detail factory: the window builds the incident screen itself.
    return f;
}

} // namespace tessary::ui
