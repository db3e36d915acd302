/*
 * Pins down the user-facing text catalogue S: the exact set and order of its keys, selected values
 * as the screens show them, the match between file-kind names and the model's labels, which texts
 * carry "{name}" placeholders, and how fill substitutes them. CATALOGUE_KEYS is the reference that
 * S::keys() must equal in order, so adding, removing or moving a catalogue key means editing that
 * list as well. Lookups of unknown keys give an empty result instead of an error.
 */
#include "tessary/core/strings.h"

#include "tessary/core/models.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Every key the screens refer to, grouped as the catalogue file groups them.
const QStringList CATALOGUE_KEYS = {
    "APP_NAME", "APP_TITLE", "APP_SUBTITLE", "APP_VERSION", "APP_EDITION", "APP_BUILD_STAMP", "MENU_FILE",
    "MENU_NEW_INCIDENT", "MENU_REFRESH", "MENU_LOGOUT", "MENU_EXIT", "MENU_HELP", "MENU_ABOUT",
    "MENU_USER_ADMIN", "HOME_TITLE", "HOME_SECTION_SUMMARY", "HOME_BTN_NEW", "HOME_BTN_REFRESH",
    "HOME_BTN_INCLUDE_COMPLETED", "HOME_BTN_EXCLUDE_COMPLETED", "HOME_BTN_OPEN", "HOME_BTN_CLEAR_FILTER",
    "COL_NO", "COL_RECEIVED_AT", "COL_TITLE", "COL_REQUESTER", "COL_SOURCE", "COL_CATEGORY", "COL_ASSIGNED",
    "COL_STATUS", "COL_WAITING_ON", "COL_DUE", "COL_UPDATED", "COL_DAYS", "COL_FILES", "CARD_NEW",
    "CARD_LEGAL_WORKING", "CARD_REQUESTER_WAITING", "CARD_OVERDUE", "CARD_RECEIVED_TODAY",
    "CARD_COMPLETED_THIS_WEEK", "EMPTY_HOME_TITLE", "EMPTY_HOME_BODY", "EMPTY_HOME_BTN_NEW",
    "EMPTY_HOME_BTN_OPEN_SAMPLE", "NEW_TITLE", "NEW_LABEL_TITLE", "NEW_LABEL_REQUESTER_NAME",
    "NEW_LABEL_REQUESTER_EMAIL", "NEW_LABEL_REQUESTER_DEPT", "NEW_LABEL_SOURCE", "NEW_LABEL_CATEGORY",
    "NEW_LABEL_PRIORITY", "NEW_LABEL_DUE", "NEW_LABEL_BODY", "NEW_LABEL_ASSIGNED", "NEW_LABEL_INITIAL_NOTE",
    "NEW_BTN_SUBMIT", "NEW_BTN_CANCEL", "NEW_MSG_REQUIRED", "NEW_MSG_DUE_FORMAT", "DETAIL_TITLE",
    "DETAIL_SECTION_INFO", "DETAIL_SECTION_BODY", "DETAIL_SECTION_STATUS", "DETAIL_SECTION_NOTE_ADD",
    "DETAIL_SECTION_NOTES", "DETAIL_SECTION_FILES", "DETAIL_SECTION_TIMELINE", "DETAIL_SECTION_HISTORY",
    "DETAIL_BTN_EDIT_INFO", "DETAIL_SECTION_OVERVIEW", "DETAIL_SECTION_BODY_PREVIEW",
    "DETAIL_SECTION_WORK_PANEL", "DETAIL_LABEL_WORK_NOTE", "DETAIL_LABEL_RESOURCE",
    "DETAIL_BTN_VIEW_FULL_BODY", "DETAIL_BODY_EMPTY", "DETAIL_DROP_HINT_INLINE", "DETAIL_BTN_BACK",
    "DETAIL_BTN_CHANGE_STATUS", "DETAIL_BTN_REASSIGN", "DETAIL_BTN_ADD_NOTE", "DETAIL_BTN_ADD_FILE",
    "DETAIL_BTN_OPEN_FILE", "DETAIL_BTN_OPEN_FOLDER", "DETAIL_BTN_COMPLETE", "DETAIL_BTN_REOPEN",
    "DETAIL_SECTION_ACTIONS", "DETAIL_SECTION_FILE_OPS", "DETAIL_LABEL_STATUS", "DETAIL_LABEL_STATUS_COMMENT",
    "DETAIL_LABEL_ASSIGNED", "DETAIL_BTN_APPLY_STATUS", "DETAIL_BTN_APPLY_ASSIGNED", "DETAIL_BTN_WITHDRAW",
    "DETAIL_ASSIGNEE_UNASSIGNED", "DETAIL_NOTE_HINT", "DETAIL_NOTES_EMPTY", "DETAIL_BTN_VERIFY_FILES",
    "DETAIL_VERIFY_PROGRESS", "DETAIL_VERIFY_CANCEL", "DETAIL_VERIFY_NONE", "DETAIL_VERIFY_OK",
    "DETAIL_VERIFY_PROBLEMS", "DETAIL_VERIFY_CANCELLED", "DETAIL_FILE_MISSING_ON_DISK", "EDIT_INCIDENT_TITLE",
    "EDIT_INCIDENT_NOTE_LABEL", "EDIT_INCIDENT_BTN_SAVE", "EDIT_INCIDENT_BTN_CANCEL",
    "EDIT_INCIDENT_NOCHANGE", "EDIT_INCIDENT_SAVED", "BODY_VIEWER_TITLE", "BODY_VIEWER_BTN_CLOSE",
    "BODY_VIEWER_BTN_COPY", "BODY_VIEWER_COPIED", "STATUS_CHANGE_DIALOG_TITLE", "STATUS_CHANGE_LABEL_FROM",
    "STATUS_CHANGE_LABEL_TO", "STATUS_CHANGE_LABEL_COMMENT", "STATUS_CHANGE_BTN_APPLY",
    "STATUS_CHANGE_BTN_CANCEL", "LOGIN_TITLE", "LOGIN_LABEL_USER", "LOGIN_BTN_LOGIN", "LOGIN_MSG_INVALID",
    "LOGIN_LABEL_LOGIN_ID", "LOGIN_LABEL_PASSWORD", "LOGIN_MSG_REQUIRED", "LOGIN_MSG_FAILED",
    "LOGIN_HINT_NEED_SETUP", "SETUP_TITLE", "SETUP_INTRO", "SETUP_LABEL_DATA_ROOT", "SETUP_LABEL_COMPANY",
    "SETUP_LABEL_LOGIN_ID", "SETUP_LABEL_DISPLAY_NAME", "SETUP_LABEL_PASSWORD",
    "SETUP_LABEL_PASSWORD_CONFIRM", "SETUP_BTN_CREATE", "SETUP_HINT", "SETUP_MSG_LOGIN_REQUIRED",
    "SETUP_MSG_DISPLAY_REQUIRED", "SETUP_DONE_TITLE", "SETUP_DONE_BODY", "USER_ADMIN_TITLE",
    "USER_ADMIN_HINT", "USER_ADMIN_COL_LOGIN_ID", "USER_ADMIN_COL_DISPLAY", "USER_ADMIN_COL_ROLE",
    "USER_ADMIN_COL_STATE", "USER_ADMIN_COL_LAST_LOGIN", "USER_ADMIN_STATE_ACTIVE",
    "USER_ADMIN_STATE_INACTIVE", "USER_ADMIN_BTN_ADD", "USER_ADMIN_BTN_EDIT", "USER_ADMIN_BTN_RESET_PW",
    "USER_ADMIN_BTN_DEACTIVATE", "USER_ADMIN_BTN_REACTIVATE", "USER_ADMIN_BTN_CLOSE",
    "USER_ADMIN_MSG_PERMISSION", "USER_ADMIN_MSG_NO_SELECTION", "USER_ADMIN_MSG_DEACTIVATE_CONFIRM",
    "USER_ADMIN_MSG_REACTIVATE_CONFIRM", "USER_ADMIN_MSG_DEACTIVATE_DONE", "USER_ADMIN_MSG_REACTIVATE_DONE",
    "USER_ADMIN_MSG_RESET_DONE", "USER_ADMIN_MSG_ADDED", "USER_ADMIN_MSG_UPDATED", "USER_FORM_ADD_TITLE",
    "USER_FORM_EDIT_TITLE", "USER_FORM_RESET_TITLE", "USER_FORM_LABEL_LOGIN_ID", "USER_FORM_LABEL_DISPLAY",
    "USER_FORM_LABEL_ROLE", "USER_FORM_LABEL_PASSWORD", "USER_FORM_LABEL_PASSWORD_CONFIRM",
    "USER_FORM_LABEL_NEW_PASSWORD", "USER_FORM_BTN_SAVE", "USER_FORM_BTN_CANCEL", "USER_FORM_HINT_LOGIN",
    "USER_FORM_HINT_PASSWORD", "USER_FORM_HINT_RESET", "ERR_TITLE", "ERR_CONFIG", "ERR_CONFIG_TITLE",
    "ERR_CONFIG_DETAIL", "ERR_CONFIG_NOT_FOUND", "ERR_DB_INIT", "ERR_USERS_UNREADABLE", "INFO_TITLE",
    "WARN_TITLE", "DB_NETWORK_SHARE_WARNING", "DB_SERVER_UNREACHABLE", "DB_PSQL_DRIVER_MISSING",
    "FILE_KIND_RECEIVED", "FILE_KIND_ADDITIONAL", "FILE_KIND_LEGAL_WORKING",
    "FILE_KIND_COUNTERPARTY_REVISION", "FILE_KIND_FINAL", "FILE_KIND_REFERENCE", "FILE_KIND_SOURCE_EMAIL",
    "DND_HOME_TITLE", "DND_HOME_HINT", "DND_DETAIL_TITLE", "DND_DETAIL_HINT", "DND_NEW_TITLE_FALLBACK_PREFIX",
    "DND_INTAKE_FILES_LABEL", "DND_INTAKE_HINT_RECEIVED", "DND_DETAIL_KIND_PROMPT_SINGLE",
    "DND_DETAIL_KIND_PROMPT_MULTI", "DND_DETAIL_NOTE_LABEL", "DND_RESULT_OK", "DND_RESULT_PARTIAL",
    "DND_RESULT_NONE", "DND_DANGER_CONFIRM", "MAIL_BANNER_OK", "MAIL_BANNER_WARN", "MAIL_BANNER_FAIL",
    "NEW_DUPLICATE_BANNER", "NEW_DUPLICATE_BTN_OPEN", "NEW_PROGRESS_TITLE", "NEW_PROGRESS_LABEL",
    "MAIL_MULTI_NOTICE", "DASH_TITLE", "DASH_BTN_OPEN", "DASH_BTN_BACK", "DASH_BTN_EXPORT_CSV",
    "DASH_BTN_EXPORT_EXCEL", "DASH_BTN_OPEN_EXPORT_DIR", "DASH_TAB_OVERVIEW", "DASH_TAB_ASSIGNEE",
    "DASH_TAB_OVERDUE", "DASH_TAB_CLASS", "DASH_SECTION_OVERVIEW", "DASH_SECTION_STATUS",
    "DASH_SECTION_WAITING", "DASH_SECTION_OVERDUE_LIST", "DASH_SECTION_STALE_LIST", "DASH_SECTION_SOURCE",
    "DASH_SECTION_CATEGORY", "DASH_SECTION_ASSIGNEE_HINT", "DASH_CARD_ACTIVE", "DASH_CARD_OVERDUE",
    "DASH_CARD_TODAY_DUE", "DASH_CARD_STALE_3D", "DASH_CARD_STALE_7D", "DASH_CARD_STALE_14D",
    "DASH_CARD_RECV_WEEK", "DASH_CARD_RECV_MONTH", "DASH_CARD_DONE_WEEK", "DASH_CARD_DONE_MONTH",
    "DASH_CARD_ON_HOLD", "DASH_EXPORT_DONE", "DASH_EXPORT_FAIL", "DASH_EXCEL_UNAVAILABLE",
    "SEARCH_PLACEHOLDER", "SEARCH_RESULTS_TITLE", "SEARCH_FIELD_NUMBER", "SEARCH_FIELD_TITLE",
    "SEARCH_FIELD_REQUESTER", "SEARCH_FIELD_BODY", "SEARCH_FIELD_SOURCE", "SEARCH_FIELD_NOTES",
    "SEARCH_FIELD_FILES", "SEARCH_INDEX_BUILDING", "DASH_SECTION_WEEKLY", "DASH_CHART_RECEIVED",
    "DASH_CHART_COMPLETED", "DASH_CHART_OPEN", "DASH_EXPORT_PROGRESS_CSV", "DASH_EXPORT_PROGRESS_EXCEL",
    "DASH_EXPORT_PROGRESS_PREPARING", "DASH_EXPORT_PROGRESS_ROWS", "DASH_EXPORT_PROGRESS_SAVING",
    "DASH_EXPORT_PROGRESS_CANCELLING",
    // Text of stored files for search.
    "SEARCH_FIELD_DOCUMENT", "DOC_TEXT_PROGRESS", "DOC_TEXT_STATE_DONE", "DOC_TEXT_STATE_PARTIAL",
    "DOC_TEXT_STATE_FAILED", "DOC_TEXT_STATE_SKIPPED", "DOC_TEXT_STATE_PENDING", "DOC_TEXT_UNSUPPORTED",
    "DOC_TEXT_TOO_LARGE", "DOC_TEXT_TIME_LIMIT", "DOC_TEXT_SIZE_LIMIT", "DOC_TEXT_MISSING", "DOC_TEXT_PDF_ENCRYPTED",
    "DOC_TEXT_PDF_BROKEN", "DOC_TEXT_PDF_UNAVAILABLE", "DOC_TEXT_ZIP_BROKEN", "DOC_TEXT_ZIP_BOMB", "DOC_TEXT_XML_DTD",
    "DOC_TEXT_XML_BROKEN", "DOC_TEXT_MAIL_BROKEN", "DOC_TEXT_RTF_UNAVAILABLE", "DOC_TEXT_READ_FAILED"
};

} // namespace

TEST(Strings, CatalogueHoldsExactlyTheKnownKeysInOrder)
{
    // A QSet drops repeats, so its size equals the list's size only when no key appears twice. A
    // duplicate in the reference list is reported here, apart from the order check below.
    EXPECT_EQ(QSet<QString>(CATALOGUE_KEYS.begin(), CATALOGUE_KEYS.end()).size(), CATALOGUE_KEYS.size())
        << "duplicate in the list";
    // This is a QStringList comparison, so the order of the keys counts, not just their
    // membership.
    EXPECT_EQ(S::keys(), CATALOGUE_KEYS);
    for (const QString& key : CATALOGUE_KEYS) {
        // has() must be true for every listed key, and each value must be non-empty except
        // APP_EDITION.
        EXPECT_TRUE(S::has(key)) << key.toStdString();
        // Only the edition is empty on purpose.
        if (key != QLatin1String("APP_EDITION"))
            EXPECT_FALSE(S::value(key).isEmpty()) << key.toStdString();
    }
    EXPECT_FALSE(S::has(QStringLiteral("NO_SUCH_KEY")));
    // An unknown key is reported as absent, and asking for its value gives an empty string rather
    // than an error.
    EXPECT_TRUE(S::value(QStringLiteral("NO_SUCH_KEY")).isEmpty());
}

TEST(Strings, ValuesAreTheOnesTheScreensQuote)
{
    const struct
    {
        // A reference to the catalogue constant itself, so the check reads the live string rather
        // than a copy made at table setup.
        const QString& value;
        // Source text in UTF-8, converted with fromUtf8 in the loop below before the comparison.
        const char* expected;
    } cases[] = {
        {S::APP_TITLE, "Quorin Inbox -- 法務受付管理"},
        {S::APP_BUILD_STAMP, "20260503-v010"},
        {S::MENU_USER_ADMIN, "ユーザー管理…"},
        {S::MENU_NEW_INCIDENT, "＋ 新規受付"},
        {S::HOME_BTN_EXCLUDE_COMPLETED, "完了案件を除外する"},
        {S::COL_WAITING_ON, "現在の待ち先"},
        {S::CARD_COMPLETED_THIS_WEEK, "今週完了"},
        {S::EMPTY_HOME_BODY, "Outlook などから保存した .eml / .msg ファイル、または契約書・PDF・Word 等を\n"
                             "上のドロップエリアにドラッグすると、受付を作成できます。\n"
                             "ドラッグできない場合は、上の「＋ 新規受付」から本文を貼り付けて登録できます。"},
        {S::NEW_LABEL_DUE, "期限（YYYY-MM-DD）"},
        {S::NEW_MSG_DUE_FORMAT, "期限は YYYY-MM-DD 形式で入力してください。"},
        {S::DETAIL_BTN_BACK, "← 一覧へ戻る"},
        {S::DETAIL_ASSIGNEE_UNASSIGNED, "（未割当）"},
        {S::DETAIL_DROP_HINT_INLINE, "ここに資料ファイルをドラッグ＆ドロップできます"},
        {S::EDIT_INCIDENT_NOTE_LABEL, "受付補足メモ（任意）"},
        {S::STATUS_CHANGE_BTN_APPLY, "変更する"},
        {S::BODY_VIEWER_COPIED, "本文をクリップボードにコピーしました。"},
        {S::LOGIN_MSG_FAILED, "ユーザーIDまたはパスワードが正しくありません。"},
        {S::SETUP_HINT, "ユーザーIDは英数字を推奨。表示名は日本語可。\nパスワードは 8 文字以上で設定してください。"},
        {S::USER_ADMIN_MSG_DEACTIVATE_CONFIRM,
         "ユーザー「{display}」を無効化します。よろしいですか？\n（無効化後はログインできなくなりますが、過去の対応履歴は残ります）"},
        {S::USER_FORM_HINT_PASSWORD, "8 文字以上で設定してください。"},
        {S::ERR_CONFIG_DETAIL, "設定ファイル tessary_config.yaml の読み込みに失敗しました。\n形式または項目を確認してください。\n\n"
                               "確認するファイル：\n  {path}\n\n詳細：\n{detail}"},
        {S::DND_HOME_HINT, ".eml は件名・送信者・本文・添付を自動取得します。.msg は取得できない場合も元メールとして保存できます。\n"
                           "ドラッグできない場合は［ファイルを選択…］を押してください。"},
        {S::DND_RESULT_PARTIAL, "{added} 件取り込みました。{skipped} 件はスキップしました。"},
        {S::DND_DETAIL_NOTE_LABEL, "メモ（任意・全ファイル共通）："},
        {S::MAIL_BANNER_FAIL, "メール本文の解析に失敗しました。元メールファイルのみ保存し、受付情報は手動で補完してください。"},
        {S::DASH_SECTION_WAITING, "現在の待ち先（active 案件のみ）"},
        {S::DASH_CARD_ON_HOLD, "保留（別枠）"},
        {S::DASH_EXPORT_FAIL, "エクスポートに失敗しました：\n{detail}"},
    };
    // Each value must match exactly, including full-width characters, ellipses, embedded newlines
    // and literal placeholders such as "{display}" and "{path}".
    for (const auto& c : cases)
        EXPECT_EQ(c.value, QString::fromUtf8(c.expected));
    // APP_EDITION is the one value kept empty on purpose.
    EXPECT_TRUE(S::APP_EDITION.isEmpty());
    // Three lines: no writer, CSV still works, how to get the writer.
    EXPECT_EQ(S::DASH_EXCEL_UNAVAILABLE.split(QLatin1Char('\n')).size(), 3);
}

TEST(Strings, FileKindNamesMatchTheCodeLabels)
{
    // Listed in the same order as FileKind::ALL, ending with the source-email kind.
    const QStringList names = {S::FILE_KIND_RECEIVED, S::FILE_KIND_ADDITIONAL, S::FILE_KIND_LEGAL_WORKING,
                               S::FILE_KIND_COUNTERPARTY_REVISION, S::FILE_KIND_FINAL, S::FILE_KIND_REFERENCE,
                               S::FILE_KIND_SOURCE_EMAIL};
    // A count mismatch stops the test here, before the loop could index past the end of the
    // shorter list.
    ASSERT_EQ(tessary::FileKind::ALL.size(), names.size());
    // The label of the i-th kind code must equal the i-th catalogue name, so the two lists must
    // always be reordered together.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(tessary::FileKind::label(tessary::FileKind::ALL[i]), names[i]);
}

TEST(Strings, OnlyTheDocumentedKeysCarryPlaceholders)
{
    // Keys whose values must contain at least one placeholder; every other key must contain none.
    const QSet<QString> expected = {
        "ERR_CONFIG_DETAIL", "ERR_DB_INIT", "ERR_USERS_UNREADABLE", "ERR_CONFIG", "DND_DANGER_CONFIRM", "DND_DETAIL_KIND_PROMPT_MULTI",
        "DND_RESULT_OK", "DND_RESULT_PARTIAL", "MAIL_MULTI_NOTICE", "USER_ADMIN_MSG_DEACTIVATE_CONFIRM",
        "USER_ADMIN_MSG_REACTIVATE_CONFIRM", "DASH_EXPORT_DONE", "DASH_EXPORT_FAIL", "DASH_EXPORT_PROGRESS_ROWS",
        "NEW_PROGRESS_LABEL", "DETAIL_VERIFY_OK", "DETAIL_VERIFY_PROBLEMS", "DETAIL_FILE_MISSING_ON_DISK",
        "DB_NETWORK_SHARE_WARNING", "DB_SERVER_UNREACHABLE", "ERR_USERS_UNREADABLE",
        "SEARCH_FIELD_DOCUMENT", "DOC_TEXT_PROGRESS", "DOC_TEXT_STATE_PARTIAL", "DOC_TEXT_STATE_FAILED",
        "DOC_TEXT_STATE_SKIPPED", "DOC_TEXT_TIME_LIMIT", "DOC_TEXT_SIZE_LIMIT", "DOC_TEXT_ZIP_BROKEN",
        "DOC_TEXT_XML_BROKEN", "DOC_TEXT_READ_FAILED"};
    // A placeholder is a lower-case word with underscores in braces, such as "{head_name}". Braces
    // around capitals, digits or spaces do not count, so that text is not treated as a placeholder
    // here.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{[a-z_]+\})"));
    QSet<QString> found;
    // Every key is scanned, so a placeholder added to any text fails the comparison below until
    // the key is listed.
    for (const QString& key : S::keys())
        if (S::value(key).contains(placeholder))
            found.insert(key);
    // Set equality catches both a new placeholder in an unlisted key and a listed key that has
    // lost its placeholder.
    EXPECT_EQ(found, expected);
}

TEST(Strings, PlaceholdersFillByName)
{
    // Given out of order: filling goes by name, not position.
    const QString danger = S::fill(S::DND_DANGER_CONFIRM,
                                   {{"names", QStringLiteral("setup.exe\ntool.bat\nrun.cmd")}});
    // The names value carries its own newlines and is inserted as is. The result therefore splits
    // into six lines: the heading, three file names, a blank line and the closing note.
    EXPECT_EQ(danger.split(QLatin1Char('\n')),
              QStringList({QStringLiteral("次のファイルは実行ファイルのため取り込みから除外されます："),
                           QStringLiteral("setup.exe"), QStringLiteral("tool.bat"), QStringLiteral("run.cmd"), QString(),
                           QStringLiteral("（必要な場合は別途配布手段をご検討ください）")}));

    // Two names are filled into one text that spans three lines.
    const QStringList notice =
        S::fill(S::MAIL_MULTI_NOTICE, {{"head_name", QStringLiteral("依頼.eml")}, {"count", QStringLiteral("3")}})
            .split(QLatin1Char('\n'));
    // The text has three lines, but only the first two are compared below.
    ASSERT_EQ(notice.size(), 3);
    // {count} becomes 3 inside the full-width parentheses.
    EXPECT_EQ(notice[0], QStringLiteral("複数のメールファイルが含まれています（3 件）。"));
    EXPECT_EQ(notice[1], QStringLiteral("先頭の「依頼.eml」のみを受付情報に反映します。"));

    // The values are given as detail then path, the reverse of the text, which places the path
    // under the save-location label and the detail at the end.
    EXPECT_EQ(S::fill(S::ERR_DB_INIT, {{"detail", QStringLiteral("disk full")}, {"path", QStringLiteral("C:/d/x.db")}}),
              QStringLiteral("データベースの初期化に失敗しました。\n保存先フォルダの書き込み権限を確認してください。\n\n"
                             "保存先：\n  C:/d/x.db\n\n詳細：\ndisk full"));
    // The pairs are given as skipped=1 then added=2. The text reads "{added} … {skipped}", so 2
    // comes first and 1 second, which shows that filling follows the names and not the order of
    // the arguments.
    EXPECT_EQ(S::fill(S::DND_RESULT_PARTIAL, {{"skipped", QStringLiteral("1")}, {"added", QStringLiteral("2")}}),
              QStringLiteral("2 件取り込みました。1 件はスキップしました。"));
    // A filled-in value that looks like a placeholder is not filled again.
    EXPECT_EQ(S::fill(S::MAIL_MULTI_NOTICE, {{"head_name", QStringLiteral("{count}.eml")}, {"count", QStringLiteral("2")}})
                  .split(QLatin1Char('\n'))[1],
              QStringLiteral("先頭の「{count}.eml」のみを受付情報に反映します。"));
    // A text without placeholders stays as it is; a name not given stays in place.
    EXPECT_EQ(S::fill(S::HOME_TITLE, {{"path", QStringLiteral("x")}}), S::HOME_TITLE);
    // ERR_CONFIG is among the placeholder keys above, so with an empty map its placeholder stays
    // as written and the text comes back unchanged.
    EXPECT_EQ(S::fill(S::ERR_CONFIG, {}), S::ERR_CONFIG);
}
