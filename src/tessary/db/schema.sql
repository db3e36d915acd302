-- Quorin Inbox database schema.
-- Applied at every start to new and existing databases: every statement must be idempotent,
-- change no data and set no pragma (the connection sets those).

CREATE TABLE IF NOT EXISTS incidents (
    id                   INTEGER PRIMARY KEY,
    incident_no          TEXT    NOT NULL UNIQUE,
    title                TEXT    NOT NULL,
    source_type          TEXT    NOT NULL,
    requester_name       TEXT,
    requester_email      TEXT,
    requester_department TEXT,
    received_at          TEXT    NOT NULL,
    registered_by        TEXT    NOT NULL,
    assigned_to          TEXT,
    category             TEXT,
    priority             TEXT,
    due_date             TEXT,
    status               TEXT    NOT NULL,
    waiting_on           TEXT    NOT NULL,
    body_text            TEXT    NOT NULL,
    body_text_format     TEXT    NOT NULL,
    source_message_id    TEXT,
    source_subject       TEXT,
    source_sender        TEXT,
    source_received_at   TEXT,
    created_at           TEXT    NOT NULL,
    updated_at           TEXT    NOT NULL,
    completed_at         TEXT,
    is_deleted           INTEGER NOT NULL DEFAULT 0
);

-- The home list and the dashboard filter on status among live rows and sort by these columns.
CREATE INDEX IF NOT EXISTS idx_incidents_live_updated ON incidents (is_deleted, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_incidents_status ON incidents (status, is_deleted);
CREATE INDEX IF NOT EXISTS idx_incidents_received ON incidents (received_at);
CREATE INDEX IF NOT EXISTS idx_incidents_due ON incidents (due_date);
-- A mail dropped again is recognised by its Message-ID.
CREATE INDEX IF NOT EXISTS idx_incidents_message_id ON incidents (source_message_id);

CREATE TABLE IF NOT EXISTS incident_files (
    id                INTEGER PRIMARY KEY,
    incident_id       INTEGER NOT NULL REFERENCES incidents (id),
    file_kind         TEXT    NOT NULL,
    original_filename TEXT    NOT NULL,
    stored_filename   TEXT    NOT NULL,
    stored_path       TEXT    NOT NULL,
    file_ext          TEXT    NOT NULL,
    mime_type         TEXT    NOT NULL,
    size_bytes        INTEGER NOT NULL,
    sha256            TEXT    NOT NULL,
    uploaded_by       TEXT    NOT NULL,
    uploaded_at       TEXT    NOT NULL,
    note              TEXT    NOT NULL,
    is_hidden         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_incident_files_incident ON incident_files (incident_id, is_hidden, uploaded_at);
-- A file dropped again is recognised by its content.
CREATE INDEX IF NOT EXISTS idx_incident_files_sha256 ON incident_files (sha256);

CREATE TABLE IF NOT EXISTS incident_notes (
    id          INTEGER PRIMARY KEY,
    incident_id INTEGER NOT NULL REFERENCES incidents (id),
    note_type   TEXT    NOT NULL,
    note_text   TEXT    NOT NULL,
    created_by  TEXT    NOT NULL,
    created_at  TEXT    NOT NULL,
    is_deleted  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_incident_notes_incident ON incident_notes (incident_id, created_at);

CREATE TABLE IF NOT EXISTS incident_timeline (
    id          INTEGER PRIMARY KEY,
    incident_id INTEGER NOT NULL REFERENCES incidents (id),
    event_type  TEXT    NOT NULL,
    event_text  TEXT    NOT NULL,
    actor       TEXT    NOT NULL,
    occurred_at TEXT    NOT NULL,
    meta_json   TEXT
);
CREATE INDEX IF NOT EXISTS idx_incident_timeline_incident ON incident_timeline (incident_id, occurred_at);

CREATE TABLE IF NOT EXISTS incident_status_logs (
    id             INTEGER PRIMARY KEY,
    incident_id    INTEGER NOT NULL REFERENCES incidents (id),
    old_status     TEXT,
    new_status     TEXT    NOT NULL,
    old_waiting_on TEXT,
    new_waiting_on TEXT,
    changed_by     TEXT    NOT NULL,
    changed_at     TEXT    NOT NULL,
    comment        TEXT
);
CREATE INDEX IF NOT EXISTS idx_incident_status_logs_incident ON incident_status_logs (incident_id, changed_at);

CREATE TABLE IF NOT EXISTS users (
    id                  INTEGER PRIMARY KEY,
    login_id            TEXT    NOT NULL UNIQUE,
    display_name        TEXT    NOT NULL,
    role                TEXT    NOT NULL,
    password_hash       TEXT    NOT NULL,
    password_salt       TEXT    NOT NULL,
    password_iterations INTEGER NOT NULL,
    is_active           INTEGER NOT NULL DEFAULT 1,
    created_at          TEXT    NOT NULL,
    updated_at          TEXT    NOT NULL,
    last_login_at       TEXT
);

-- ==== SQLite only: full-text search ====================================================
-- One row per incident in incident_search (rowid = incidents.id), trigram-tokenised so that
-- any run of three or more characters is found, Japanese included. incident_search_source
-- says what is indexed; the triggers re-index an incident in the same transaction as the
-- change that concerns it. This section is not applied with the tables above: db/
-- search_index_sqlite.cpp creates it and fills the index in one transaction, on a new
-- database and on one that lacks any object of it, so a half-built index never exists.
CREATE VIRTUAL TABLE IF NOT EXISTS incident_search USING fts5(
    incident_no, title, requester, body, source, notes, files,
    tokenize = 'trigram'
);

CREATE VIEW IF NOT EXISTS incident_search_source AS
SELECT
    i.id AS id,
    i.incident_no AS incident_no,
    i.title AS title,
    trim(coalesce(i.requester_name, '') || ' ' || coalesce(i.requester_email, '') || ' '
         || coalesce(i.requester_department, '')) AS requester,
    i.body_text AS body,
    trim(coalesce(i.source_subject, '') || ' ' || coalesce(i.source_sender, '')) AS source,
    coalesce((SELECT group_concat(n.note_text, char(10)) FROM incident_notes n
              WHERE n.incident_id = i.id AND n.is_deleted = 0), '') AS notes,
    -- Hidden files included: an incident stays findable by a file it once held.
    coalesce((SELECT group_concat(f.original_filename, char(10)) FROM incident_files f
              WHERE f.incident_id = i.id), '') AS files
FROM incidents i;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_insert AFTER INSERT ON incidents BEGIN
    INSERT INTO incident_search (rowid, incident_no, title, requester, body, source, notes, files)
        SELECT id, incident_no, title, requester, body, source, notes, files
        FROM incident_search_source WHERE id = NEW.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_update
AFTER UPDATE OF incident_no, title, requester_name, requester_email, requester_department, body_text,
                source_subject, source_sender ON incidents BEGIN
    DELETE FROM incident_search WHERE rowid = OLD.id;
    INSERT INTO incident_search (rowid, incident_no, title, requester, body, source, notes, files)
        SELECT id, incident_no, title, requester, body, source, notes, files
        FROM incident_search_source WHERE id = NEW.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_delete AFTER DELETE ON incidents BEGIN
    DELETE FROM incident_search WHERE rowid = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_insert AFTER INSERT ON incident_notes BEGIN
    UPDATE incident_search SET notes = (SELECT notes FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE rowid = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_update
AFTER UPDATE OF incident_id, note_text, is_deleted ON incident_notes BEGIN
    UPDATE incident_search SET notes = (SELECT notes FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE rowid = OLD.incident_id;
    UPDATE incident_search SET notes = (SELECT notes FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE rowid = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_delete AFTER DELETE ON incident_notes BEGIN
    UPDATE incident_search SET notes = (SELECT notes FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE rowid = OLD.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_insert AFTER INSERT ON incident_files BEGIN
    UPDATE incident_search SET files = (SELECT files FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE rowid = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_update
AFTER UPDATE OF incident_id, original_filename ON incident_files BEGIN
    UPDATE incident_search SET files = (SELECT files FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE rowid = OLD.incident_id;
    UPDATE incident_search SET files = (SELECT files FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE rowid = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_delete AFTER DELETE ON incident_files BEGIN
    UPDATE incident_search SET files = (SELECT files FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE rowid = OLD.incident_id;
END;
-- ==== end of SQLite only ================================================================
