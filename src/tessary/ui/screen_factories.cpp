/*
 * Supplies InboxApp's default screen builders: the home frame, a refresh hook that acts only when
 * the given widget is an InboxHomeFrame, a non-blocking new-incident dialog, and a detail builder
 * that selects the incident's row in the home list instead of building a screen.
 */
#include "tessary/ui/app.h"

#include "tessary/ui/home_frame.h"
#include "tessary/ui/new_incident_dialog.h"

namespace tessary::ui {

ScreenFactories default_screen_factories()
{
    ScreenFactories f;
    f.home = [](QWidget* parent, InboxApp& app) -> QWidget* { return new InboxHomeFrame(parent, app); };
    f.refresh_home = [](QWidget* home) {
        if (auto* frame = qobject_cast<InboxHomeFrame*>(home))
            frame->refresh();
    };
    f.new_incident_dialog = [](InboxApp& app, const NewIncidentRequest& request, std::function<void(qint64)> on_created) {
        auto* dialog = new NewIncidentDialog(app, std::move(on_created),
                                             {.drop_files = request.drop_files.value_or(QStringList()),
                                              .prefilled_title = request.prefilled_title,
                                              .mail_result = request.mail_result});
        // The dialog is deleted through the event loop after any close, whether accepted or
        // rejected.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        // open() returns at once; the created incident reaches the app only through on_created.
        dialog->open();
    };
    // Until the incident screen exists, "opening" an incident shows the home list with its row
    // selected. Answering nullptr tells the window that no screen was built.
    f.detail = [](QWidget*, InboxApp& app, qint64 incident_id) -> QWidget* {
        auto* home = qobject_cast<InboxHomeFrame*>(app.screen(QStringLiteral("home")));
        // When home is not the shown screen, show_home rebuilds it, so the pointer is fetched
        // again; the old one belonged to a destroyed screen.
        if (!home || app.current_screen() != home) {
            app.show_home();
            home = qobject_cast<InboxHomeFrame*>(app.screen(QStringLiteral("home")));
        }
        // A first miss can come from the list's filter hiding the row; only then, with an active
        // card, the filter is cleared and the selection tried once more, its result ignored.
        if (home && !home->select_incident(incident_id) && home->active_card()) {
            home->clear_filter();
            home->select_incident(incident_id);
        }
        // show_incident_detail returns early on nullptr, so the home screen stays current.
        return nullptr;
    };
    return f;
}

} // namespace tessary::ui
