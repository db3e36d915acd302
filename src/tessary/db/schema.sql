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

-- The text read out of a stored file for search, once per file: state done, partial (a limit
-- was reached and the first part is kept), failed or skipped, with the reason in Japanese.
-- text is as extracted; the search index holds its normal form.
CREATE TABLE IF NOT EXISTS file_texts (
    file_id      INTEGER PRIMARY KEY REFERENCES incident_files (id),
    state        TEXT    NOT NULL,
    reason       TEXT    NOT NULL DEFAULT '',
    text         TEXT    NOT NULL DEFAULT '',
    extracted_at TEXT    NOT NULL
);
-- Small beside the texts: counting the rows (files still to read) walks this, and files skipped
-- for a reason are found by it.
CREATE INDEX IF NOT EXISTS idx_file_texts_state ON file_texts (state, reason);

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
    last_login_at       TEXT,
    -- Consecutive wrong passwords and the moment before which the next attempt is refused
    -- (a growing wait and then the lock): in the database so that every PC sees them.
    failed_logins       INTEGER NOT NULL DEFAULT 0,
    locked_until        TEXT
);

-- The same counters for login IDs no user has, so that guessing one looks like guessing a
-- real one. login_key is the width- and case-folded ID.
CREATE TABLE IF NOT EXISTS login_throttle (
    login_key           TEXT PRIMARY KEY,
    failed_logins       INTEGER NOT NULL DEFAULT 0,
    locked_until        TEXT
);

-- The daily automatic backup: one row. The instance holding it (until expires_at) makes the
-- day's generation, so only one PC does; last_done is when the last one was completed.
CREATE TABLE IF NOT EXISTS backup_lease (
    id         INTEGER PRIMARY KEY CHECK (id = 1),
    holder     TEXT    NOT NULL DEFAULT '',
    expires_at TEXT    NOT NULL DEFAULT '',
    last_done  TEXT    NOT NULL DEFAULT ''
);

-- ==== SQLite only: full-text search ====================================================
-- search_text holds one row per incident (id = incidents.id): the normal form (NFKC and case
-- folding, text_norm::normal_form) of each searched text, documents' text included.
-- incident_search is a trigram index over it (external content: the texts are not stored
-- twice), so any run of three or more characters is found, Japanese included.
-- incident_search_source says what is indexed, as written.
-- The database stays writable by any SQLite tool (the sqlite3 shell, a script): the triggers on
-- the searched tables call no function of the program, they only queue the incident and the
-- parts of it that changed in search_pending. The program writes the normal forms of queued
-- incidents in the transaction of its own writes, at start and before it lists or searches
-- (db/search_queue.h). This section is not applied with the tables above:
-- db/search_index_sqlite.cpp creates it and fills the index in one transaction, on a new
-- database and on one that lacks any object of it, so a half-built index never exists.
CREATE TABLE IF NOT EXISTS search_text (
    id          INTEGER PRIMARY KEY,
    incident_no TEXT NOT NULL DEFAULT '',
    title       TEXT NOT NULL DEFAULT '',
    requester   TEXT NOT NULL DEFAULT '',
    body        TEXT NOT NULL DEFAULT '',
    source      TEXT NOT NULL DEFAULT '',
    notes       TEXT NOT NULL DEFAULT '',
    files       TEXT NOT NULL DEFAULT '',
    documents   TEXT NOT NULL DEFAULT ''
);

CREATE VIRTUAL TABLE IF NOT EXISTS incident_search USING fts5(
    incident_no, title, requester, body, source, notes, files, documents,
    content = 'search_text', content_rowid = 'id',
    tokenize = 'trigram'
);

CREATE VIEW IF NOT EXISTS incident_search_source AS
SELECT
    i.id AS id,
    i.incident_no AS incident_no,
    i.title AS title,
    trim(coalesce(i.requester_name, '') || ' ' || coalesce(i.requester_email, '') || ' '
         || coalesce(i.requester_department, '')) AS requester,
    coalesce(i.body_text, '') AS body,
    trim(coalesce(i.source_subject, '') || ' ' || coalesce(i.source_sender, '')) AS source,
    coalesce((SELECT group_concat(n.note_text, char(10)) FROM incident_notes n
              WHERE n.incident_id = i.id AND n.is_deleted = 0), '') AS notes,
    -- Hidden files included: an incident stays findable by a file it once held.
    coalesce((SELECT group_concat(f.original_filename, char(10)) FROM incident_files f
              WHERE f.incident_id = i.id), '') AS files,
    coalesce((SELECT group_concat(t.text, char(10)) FROM incident_files f JOIN file_texts t ON t.file_id = f.id
              WHERE f.incident_id = i.id), '') AS documents
FROM incidents i;

-- The index follows search_text (external content: removing a row needs its old values).
CREATE TRIGGER IF NOT EXISTS search_text_insert AFTER INSERT ON search_text BEGIN
    INSERT INTO incident_search (rowid, incident_no, title, requester, body, source, notes, files, documents)
        VALUES (NEW.id, NEW.incident_no, NEW.title, NEW.requester, NEW.body, NEW.source, NEW.notes, NEW.files, NEW.documents);
END;

CREATE TRIGGER IF NOT EXISTS search_text_delete AFTER DELETE ON search_text BEGIN
    INSERT INTO incident_search (incident_search, rowid, incident_no, title, requester, body, source, notes, files, documents)
        VALUES ('delete', OLD.id, OLD.incident_no, OLD.title, OLD.requester, OLD.body, OLD.source, OLD.notes, OLD.files, OLD.documents);
END;

CREATE TRIGGER IF NOT EXISTS search_text_update AFTER UPDATE ON search_text BEGIN
    INSERT INTO incident_search (incident_search, rowid, incident_no, title, requester, body, source, notes, files, documents)
        VALUES ('delete', OLD.id, OLD.incident_no, OLD.title, OLD.requester, OLD.body, OLD.source, OLD.notes, OLD.files, OLD.documents);
    INSERT INTO incident_search (rowid, incident_no, title, requester, body, source, notes, files, documents)
        VALUES (NEW.id, NEW.incident_no, NEW.title, NEW.requester, NEW.body, NEW.source, NEW.notes, NEW.files, NEW.documents);
END;

-- The queue: parts is a set of bits, 1 the incident's own texts (number, title, requester,
-- body, source), 2 its notes, 4 its files' names, 8 its documents' text; 15 all of them (also
-- for an incident added or removed).
CREATE TABLE IF NOT EXISTS search_pending (
    seq         INTEGER PRIMARY KEY,
    incident_id INTEGER NOT NULL,
    parts       INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_search_pending_incident ON search_pending (incident_id);

CREATE TRIGGER IF NOT EXISTS incident_search_incident_insert AFTER INSERT ON incidents BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.id, 15);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_update
AFTER UPDATE OF id, incident_no, title, requester_name, requester_email, requester_department, body_text,
                source_subject, source_sender ON incidents BEGIN
    INSERT INTO search_pending (incident_id, parts) SELECT OLD.id, 15 WHERE OLD.id <> NEW.id;
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.id, CASE WHEN OLD.id <> NEW.id THEN 15 ELSE 1 END);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_delete AFTER DELETE ON incidents BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (OLD.id, 15);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_insert AFTER INSERT ON incident_notes BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.incident_id, 2);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_update
AFTER UPDATE OF incident_id, note_text, is_deleted ON incident_notes BEGIN
    INSERT INTO search_pending (incident_id, parts) SELECT OLD.incident_id, 2 WHERE OLD.incident_id <> NEW.incident_id;
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.incident_id, 2);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_delete AFTER DELETE ON incident_notes BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (OLD.incident_id, 2);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_insert AFTER INSERT ON incident_files BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.incident_id, 4);
END;

-- A file moved or removed takes its document's text along.
CREATE TRIGGER IF NOT EXISTS incident_search_file_update
AFTER UPDATE OF id, incident_id, original_filename ON incident_files BEGIN
    INSERT INTO search_pending (incident_id, parts) SELECT OLD.incident_id, 12 WHERE OLD.incident_id <> NEW.incident_id;
    INSERT INTO search_pending (incident_id, parts) VALUES (NEW.incident_id, 12);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_delete AFTER DELETE ON incident_files BEGIN
    INSERT INTO search_pending (incident_id, parts) VALUES (OLD.incident_id, 12);
END;

-- A file's text, once read, joins its incident's documents.
CREATE TRIGGER IF NOT EXISTS incident_search_text_insert AFTER INSERT ON file_texts BEGIN
    INSERT INTO search_pending (incident_id, parts) SELECT incident_id, 8 FROM incident_files WHERE id = NEW.file_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_text_update AFTER UPDATE ON file_texts BEGIN
    INSERT INTO search_pending (incident_id, parts)
        SELECT incident_id, 8 FROM incident_files WHERE id IN (OLD.file_id, NEW.file_id);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_text_delete AFTER DELETE ON file_texts BEGIN
    INSERT INTO search_pending (incident_id, parts) SELECT incident_id, 8 FROM incident_files WHERE id = OLD.file_id;
END;
-- ==== end of SQLite only ================================================================
