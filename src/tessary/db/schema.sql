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
