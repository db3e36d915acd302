#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "tessary/ui/widgets/shared_widgets.h"

#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QTimer;
class QLabel;
class QPushButton;
class QTableView;

namespace tessary::ui {

class DropZone;
class InboxApp;
class IncidentListModel;
class LiveText;


/// The screen a signed-in user works from: summary cards, the incident list they filter, and
/// the drop zone that turns dropped mails and documents into a new incident.
class InboxHomeFrame : public QWidget
{
    Q_OBJECT
public:
    /// The card keys, left to right.
    static const QStringList CARD_KEYS;

    InboxHomeFrame(QWidget* parent, InboxApp& app);
    ~InboxHomeFrame() override;

    /// Reloads the card counts and the list under the current filter and toggle.
    void refresh();
    /// What the drop zone delivers: dropped or chosen paths.
    void handle_files(const QStringList& paths);

    /// A click on a card: selects it, or clears the filter when it is already selected.
    void select_card(const QString& key);
    void clear_filter();
    void toggle_completed();
    /// Opens the selected row's incident; nothing without a selection.
    void open_selected();
    void open_sample_folder();
    /// Lists the incidents matching the text in every status ("検索結果"); empty text returns to
    /// the card filter that was active. The search box calls this after a short pause.
    void search(const QString& text);
    QString search_text() const { return m_searchText; }
    /// Down or Enter in the search box: the results take the keyboard, first row selected.
    void go_to_results();
    QLineEdit* search_box() const { return m_search; }

    /// Selects and shows the row of an incident; false when it is not listed.
    bool select_incident(qint64 incident_id);

    /// The title row, for controls that later features put beside the title.
    QHBoxLayout* title_row() const { return m_titleRow; }
    QTableView* table() const { return m_table; }
    IncidentListModel* model() const { return m_model; }
    QString list_title() const;
    QString list_count() const;
    QString count_text(const QString& card_key) const;
    std::optional<QString> active_card() const { return m_activeCard; }
    bool include_completed() const { return m_includeCompleted; }
    QWidget* empty_guide() const { return m_emptyGuide; }

    DropZone* drop_zone() const { return m_dropZone; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void build_search();
    void end_search();
    void show_search_scope();
    QString filter_title() const;
    QWidget* build_empty_guide(QWidget* parent);
    void reload_list();
    void update_empty_guide();
    void fit_columns();

    InboxApp& m_app;
    QHBoxLayout* m_titleRow = nullptr;
    QPushButton* m_toggle = nullptr;
    DropZone* m_dropZone = nullptr;
    std::map<QString, LiveText*> m_counts;
    std::map<QString, SummaryCard> m_cards;
    QLabel* m_listTitle = nullptr;
    QLabel* m_listCount = nullptr;
    QTableView* m_table = nullptr;
    std::vector<int> m_columnWidths; // as designed, before any gives way to a narrow window
    int m_titleMinWidth = 0;
    IncidentListModel* m_model = nullptr;
    QWidget* m_emptyGuide = nullptr;
    std::optional<QString> m_activeCard;
    bool m_includeCompleted = false;
    QLineEdit* m_search = nullptr;
    QTimer* m_searchTimer = nullptr;
    QString m_searchText; // the search the list shows; empty: the card filter
};

} // namespace tessary::ui
