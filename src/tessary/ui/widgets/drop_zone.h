#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QPushButton;

namespace tessary::ui {

class Prompter;

struct DropZoneOptions
{
    QString title;
    QString hint;
    std::function<void(const QStringList&)> on_files;
    int height = 88;
    QString button_text = QStringLiteral("ファイルを選択…");
    bool show_button = true;
};

/// The framed area that takes dropped files or, on a click or its button, chosen files, and
/// hands every drop or choice to its owner as one list of paths.
class DropZone : public QFrame
{
    Q_OBJECT
public:
    DropZone(QWidget* parent, Prompter& prompter, DropZoneOptions options);

    /// Handles dropped data in list form (what a drop target receives).
    void handle_drop(const QString& data);
    /// Opens the file-open dialog and delivers the chosen files.
    void choose_files();
    void set_highlight(bool on);
    /// One low line (the title, the hint as its tooltip, the button) instead of the full area,
    /// for a screen whose list needs the room.
    void set_slim(bool slim);
    bool slim() const { return m_slim; }
    bool highlighted() const { return m_highlighted; }

    QFrame* outer() const { return m_outer; }
    QFrame* inner() const { return m_inner; }
    QLabel* hint_label() const { return m_hint; }
    QPushButton* button() const { return m_button; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver(const QStringList& paths);
    void update_slim_text();

    Prompter& m_prompter;
    DropZoneOptions m_options;
    QFrame* m_outer = nullptr;
    QFrame* m_inner = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_button = nullptr;
    bool m_highlighted = false;
    bool m_slim = false;
    QString m_hintText;
};

} // namespace tessary::ui
