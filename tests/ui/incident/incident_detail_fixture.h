#pragma once

#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/choice_dialog.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/incident/incident_detail_frame.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace tessary::test {

/// A main window with a signed-in user over a fresh data root, and helpers that build
/// incidents and detail screens on it.
class DetailFixture : public TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        ui::set_dnd_available_for_tests(true);
        m_cfg = std::make_shared<InboxConfig>(cfg);
        m_cfg->legal_users = {QStringLiteral("法務 太郎"), QStringLiteral("法務 花子")};
        m_app = std::make_unique<ui::InboxApp>(m_cfg, m_prompter);
        m_app->current_user = QStringLiteral("法務 太郎");
    }
    void TearDown() override
    {
        m_frame.reset();
        m_app.reset();
        TempDataRoot::TearDown();
    }

    qint64 make_incident(ManualIncident request = {})
    {
        if (request.title.isEmpty())
            request.title = QStringLiteral("NDA確認依頼");
        if (request.actor.isEmpty())
            request.actor = QStringLiteral("法務 太郎");
        return IncidentService::create_manual_incident(*m_cfg, request);
    }

    ui::IncidentDetailFrame& open_frame(qint64 id)
    {
        m_frame = std::make_unique<ui::IncidentDetailFrame>(nullptr, *m_app, id);
        m_frame->resize(1280, 900);
        return *m_frame;
    }

    template <typename T> T* child(const char* name) const
    {
        return m_frame->findChild<T*>(QLatin1String(name));
    }

    /// Answers the next blocking choice dialog: act gets it (and may record its prompt), then
    /// it is accepted unless act closed it already.
    void answer_choice(std::function<void(ui::ChoiceDialog*)> act)
    {
        QTimer::singleShot(0, m_app.get(), [this, act] {
            auto* dialog = qobject_cast<ui::ChoiceDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no choice dialog is open";
                return;
            }
            ++m_choicesShown;
            act(dialog);
            if (dialog->isVisible())
                dialog->accept();
        });
    }

    std::shared_ptr<InboxConfig> m_cfg;
    ScriptedPrompter m_prompter;
    std::unique_ptr<ui::InboxApp> m_app;
    std::unique_ptr<ui::IncidentDetailFrame> m_frame;
    int m_choicesShown = 0;
};

} // namespace tessary::test
