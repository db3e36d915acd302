-- The full-text section's triggers as an older program created them: they call tessary_norm,
-- a function only that program's connections had. A database holding them is migrated at start.
CREATE TRIGGER IF NOT EXISTS incident_search_incident_insert AFTER INSERT ON incidents BEGIN
    INSERT INTO search_text (id, incident_no, title, requester, body, source, notes, files, documents)
        SELECT id, tessary_norm(incident_no), tessary_norm(title), tessary_norm(requester), tessary_norm(body), tessary_norm(source), tessary_norm(notes), tessary_norm(files), tessary_norm(documents)
        FROM incident_search_source WHERE id = NEW.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_update
AFTER UPDATE OF incident_no, title, requester_name, requester_email, requester_department, body_text,
                source_subject, source_sender ON incidents BEGIN
    UPDATE search_text SET (incident_no, title, requester, body, source) =
        (SELECT tessary_norm(incident_no), tessary_norm(title), tessary_norm(requester), tessary_norm(body),
                tessary_norm(source)
         FROM incident_search_source WHERE id = NEW.id)
        WHERE id = NEW.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_incident_delete AFTER DELETE ON incidents BEGIN
    DELETE FROM search_text WHERE id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_insert AFTER INSERT ON incident_notes BEGIN
    UPDATE search_text SET notes = (SELECT tessary_norm(notes) FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE id = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_update
AFTER UPDATE OF incident_id, note_text, is_deleted ON incident_notes BEGIN
    UPDATE search_text SET notes = (SELECT tessary_norm(notes) FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE id = OLD.incident_id;
    UPDATE search_text SET notes = (SELECT tessary_norm(notes) FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE id = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_note_delete AFTER DELETE ON incident_notes BEGIN
    UPDATE search_text SET notes = (SELECT tessary_norm(notes) FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE id = OLD.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_insert AFTER INSERT ON incident_files BEGIN
    UPDATE search_text SET files = (SELECT tessary_norm(files) FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE id = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_update
AFTER UPDATE OF incident_id, original_filename ON incident_files BEGIN
    UPDATE search_text SET (files, documents) =
        (SELECT tessary_norm(files), tessary_norm(documents) FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE id = OLD.incident_id;
    UPDATE search_text SET (files, documents) =
        (SELECT tessary_norm(files), tessary_norm(documents) FROM incident_search_source WHERE id = NEW.incident_id)
        WHERE id = NEW.incident_id;
END;

CREATE TRIGGER IF NOT EXISTS incident_search_file_delete AFTER DELETE ON incident_files BEGIN
    UPDATE search_text SET (files, documents) =
        (SELECT tessary_norm(files), tessary_norm(documents) FROM incident_search_source WHERE id = OLD.incident_id)
        WHERE id = OLD.incident_id;
END;

-- A file's text, once read, joins its incident's documents.
CREATE TRIGGER IF NOT EXISTS incident_search_text_insert AFTER INSERT ON file_texts BEGIN
    UPDATE search_text SET documents = (SELECT tessary_norm(s.documents) FROM incident_search_source s
                                        JOIN incident_files f ON f.incident_id = s.id WHERE f.id = NEW.file_id)
        WHERE id = (SELECT incident_id FROM incident_files WHERE id = NEW.file_id);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_text_update AFTER UPDATE ON file_texts BEGIN
    UPDATE search_text SET documents = (SELECT tessary_norm(s.documents) FROM incident_search_source s
                                        JOIN incident_files f ON f.incident_id = s.id WHERE f.id = NEW.file_id)
        WHERE id = (SELECT incident_id FROM incident_files WHERE id = NEW.file_id);
END;

CREATE TRIGGER IF NOT EXISTS incident_search_text_delete AFTER DELETE ON file_texts BEGIN
    UPDATE search_text SET documents = (SELECT tessary_norm(s.documents) FROM incident_search_source s
                                        JOIN incident_files f ON f.incident_id = s.id WHERE f.id = OLD.file_id)
        WHERE id = (SELECT incident_id FROM incident_files WHERE id = OLD.file_id);
END;
