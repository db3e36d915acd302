/*
 * Implements the scripted Prompter. Each prompt is first appended to m_calls, and only then do
 * questions and file dialogs take the next queued answer, oldest first. Tests queue answers with
 * answer_yes_no or answer_files before triggering the dialog. The destructor fails the test if any
 * queued answer was never used.
 */
#include "support/scripted_prompter.h"

#include <gtest/gtest.h>

namespace tessary::test {

ScriptedPrompter::~ScriptedPrompter()
{
    EXPECT_TRUE(m_answers.empty()) << "scripted yes/no answers left unused";
    EXPECT_TRUE(m_files.empty()) << "scripted file answers left unused";
}

void ScriptedPrompter::info(QWidget*, const QString& title, const QString& text)
{
    m_calls.append({QStringLiteral("info"), title, text});
}

void ScriptedPrompter::warning(QWidget*, const QString& title, const QString& text)
{
    m_calls.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompter::error(QWidget*, const QString& title, const QString& text)
{
    m_calls.append({QStringLiteral("error"), title, text});
}

bool ScriptedPrompter::ask_yes_no(QWidget*, const QString& title, const QString& text, DefaultAnswer default_answer)
{
    // default_no records whether Enter would answer no, so tests can check a question's default.
    m_calls.append({QStringLiteral("ask"), title, text, default_answer == DefaultAnswer::No});
    // With nothing queued, the call is still recorded and the test is marked failed. It returns
    // false (no) so the code under test can go on.
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool yes = m_answers.front();
    m_answers.pop_front();
    return yes;
}

QStringList ScriptedPrompter::open_files(QWidget*, const QString& title, const QString&, const QString&)
{
    m_calls.append({QStringLiteral("open_files"), title, {}});
    // An unscripted file dialog behaves like a cancelled one: the test fails and the caller gets
    // an empty list.
    if (m_files.empty()) {
        ADD_FAILURE() << "unexpected file dialog: " << title.toStdString();
        return {};
    }
    QStringList files = m_files.front();
    m_files.pop_front();
    return files;
}

bool ScriptedPrompter::open_path(const QString& path)
{
    // The path is recorded in the text field. The result is whatever set_open_path_result last
    // set, true by default.
    m_calls.append({QStringLiteral("open_path"), {}, path});
    return m_openResult;
}

QList<ScriptedPrompter::Call> ScriptedPrompter::calls_of(const QString& kind) const
{
    QList<Call> out;
    // Keeps call order, so first() and last() on the result are the earliest and latest calls of
    // that kind.
    for (const Call& c : m_calls)
        if (c.kind == kind)
            out.append(c);
    return out;
}

} // namespace tessary::test
