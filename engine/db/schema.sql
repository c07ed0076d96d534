-- Rating tables. The program reads these names; data files fill them
-- (ap_matrix/ap_table.json, environmental_profiles/profiles.json,
-- severity_guidelines/guidelines.json).

CREATE TABLE IF NOT EXISTS severity_guidelines (
    id             INTEGER PRIMARY KEY,
    context        TEXT NOT NULL,
    rating         INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 10),
    description_en TEXT NOT NULL DEFAULT '',
    description_ja TEXT NOT NULL DEFAULT '',
    is_customized  INTEGER NOT NULL DEFAULT 0 CHECK (is_customized = 0 OR is_customized = 1)
);

CREATE TABLE IF NOT EXISTS environmental_profiles (
    id                  INTEGER PRIMARY KEY,
    name                TEXT NOT NULL UNIQUE,
    temp_range_min      INTEGER,
    temp_range_max      INTEGER,
    vibration_level     TEXT,
    humidity_level      TEXT,
    occurrence_modifier REAL NOT NULL DEFAULT 1.0
);

-- One entry per (S, O, D); loading a triple again replaces it.
CREATE TABLE IF NOT EXISTS ap_matrix (
    severity        INTEGER NOT NULL CHECK (severity BETWEEN 1 AND 10),
    occurrence      INTEGER NOT NULL CHECK (occurrence BETWEEN 1 AND 10),
    detection       INTEGER NOT NULL CHECK (detection BETWEEN 1 AND 10),
    -- OR rather than IN: an IN list builds a temporary table on every row and slows loading 3x.
    action_priority TEXT NOT NULL CHECK (action_priority = 'H' OR action_priority = 'M' OR action_priority = 'L'),
    PRIMARY KEY (severity, occurrence, detection)
) WITHOUT ROWID;
