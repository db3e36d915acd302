#pragma once

#include "support/qt_printers.h"
#include "tessary/ui/widgets/prompter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

namespace tessary::test {

/// Answers prompts from a script and records every call. A question or dialog without a
/// scripted answer fails the test.
class ScriptedPrompter : public ui::Prompter
{
public:
    struct Call
    {
        QString kind; // "info", "warning", "error", "ask", "open_files", "open_path"
        QString title;
        QString text;
        bool default_no = false; // a question whose default answer (Enter) is no
    };

    ~ScriptedPrompter() override;

    void answer_yes_no(bool yes) { m_answers.push_back(yes); }
    void answer_files(const QStringList& files) { m_files.push_back(files); }
    void set_open_path_result(bool ok) { m_openResult = ok; }

    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                    DefaultAnswer default_answer = DefaultAnswer::Yes) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    bool open_path(const QString& path) override;

    const QList<Call>& calls() const { return m_calls; }
    /// Calls of one kind.
    QList<Call> calls_of(const QString& kind) const;
    void clear() { m_calls.clear(); }

private:
    QList<Call> m_calls;
    std::deque<bool> m_answers;
    std::deque<QStringList> m_files;
    bool m_openResult = true;
};

} // namespace tessary::test
