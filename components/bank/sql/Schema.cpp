// SPDX-License-Identifier: Apache-2.0
// The central database's schema, one migration per version, run in order by Migrate on both
// engines: first the part both share, then the engine's own. {id} and {blob} stand for each
// engine's spelling of an identity key and of bytes. A migration that has been released is
// never edited: a change is a new migration.
#include <iterator>

#include "bank/sql/Detail.h"

namespace tawqi::bank::sql::detail {


namespace {

// ---- 2: the server holds the trust ------------------------------------------------------------

constexpr std::string_view kTrustBoth = R"sql(
-- Chosen by the saver for each save: a save whose reply was lost is found again, never stored
-- twice.
ALTER TABLE ORV_Signature ADD COLUMN Sg_SaveId TEXT;
CREATE UNIQUE INDEX ORV_Signature_SaveId ON ORV_Signature (Sg_SaveId);
)sql";

constexpr std::string_view kTrustSqlite = R"sql(
-- Failed sign-ins of one name, for the pause after too many.
CREATE TABLE ORV_LoginFailure (
    Lf_Login TEXT PRIMARY KEY,
    Lf_Count INTEGER NOT NULL DEFAULT 0,
    Lf_LockedUntil TEXT
);
-- The history is append-only.
CREATE TRIGGER ORV_Signature_NoUpdate BEFORE UPDATE ON ORV_Signature
BEGIN SELECT RAISE(ABORT, 'stored signatures are never changed'); END;
CREATE TRIGGER ORV_Signature_NoDelete BEFORE DELETE ON ORV_Signature
BEGIN SELECT RAISE(ABORT, 'stored signatures are never deleted'); END;
)sql";

// On a server every clerk is a login role of their own in the group tawqi_clerks, which reads
// and stores only through tawqi_save_signature. That function runs as the schema's owner,
// checks what the bank object checks, and stamps the clerk, the time, the version and the
// sha256 itself. Its refusals carry SQLSTATEs of class TQ, which the bank object reads.
constexpr std::string_view kTrustPostgres = R"sql(
ALTER TABLE ORV_Signature ALTER COLUMN Sg_Version TYPE BIGINT;
-- One row per person, written only by the save function: the saves of one person queue on it.
CREATE TABLE ORV_SignatureHead (
    Sh_MaId BIGINT NOT NULL,
    Sh_AgId BIGINT NOT NULL,
    Sh_Kind INTEGER NOT NULL,
    Sh_Version BIGINT NOT NULL,
    PRIMARY KEY (Sh_MaId, Sh_AgId, Sh_Kind)
);
INSERT INTO ORV_SignatureHead (Sh_MaId, Sh_AgId, Sh_Kind, Sh_Version)
    SELECT Sg_MaId, Sg_AgId, Sg_Kind, max(Sg_Version) FROM ORV_Signature
    GROUP BY Sg_MaId, Sg_AgId, Sg_Kind;
-- The server checks the clerks' passwords: no hash of ours is kept there.
UPDATE ORV_User SET Us_PassHash = '';

CREATE FUNCTION tawqi_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    RAISE EXCEPTION 'stored signatures are never changed or deleted' USING ERRCODE = 'TQ100';
END
$f$;
CREATE TRIGGER ORV_Signature_AppendOnly BEFORE UPDATE OR DELETE ON ORV_Signature
    FOR EACH ROW EXECUTE FUNCTION tawqi_refuse_change();
CREATE TRIGGER ORV_Signature_NoTruncate BEFORE TRUNCATE ON ORV_Signature
    FOR EACH STATEMENT EXECUTE FUNCTION tawqi_refuse_change();

-- The markers of a JPEG from its start to its scan, a frame of some size before the scan, and
-- an end marker after it: what the server can check without decoding.
CREATE FUNCTION tawqi_is_jpeg(p BYTEA) RETURNS BOOLEAN LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE
    n INTEGER := length(p);
    i INTEGER := 2;
    m INTEGER;
    len INTEGER;
    frame BOOLEAN := false;
BEGIN
    IF n < 4 OR get_byte(p, 0) <> 255 OR get_byte(p, 1) <> 216 THEN
        RETURN false;
    END IF;
    LOOP
        IF i + 1 >= n OR get_byte(p, i) <> 255 THEN
            RETURN false;
        END IF;
        m := get_byte(p, i + 1);
        IF m = 255 THEN
            i := i + 1;
        ELSIF m = 1 THEN
            i := i + 2;
        ELSIF m = 0 OR m = 216 OR m = 217 OR m BETWEEN 208 AND 215 THEN
            RETURN false;
        ELSE
            IF i + 3 >= n THEN
                RETURN false;
            END IF;
            len := get_byte(p, i + 2) * 256 + get_byte(p, i + 3);
            IF len < 2 OR i + 2 + len > n THEN
                RETURN false;
            END IF;
            IF m BETWEEN 192 AND 207 AND m NOT IN (196, 200, 204) THEN
                IF len < 8 OR get_byte(p, i + 5) * 256 + get_byte(p, i + 6) = 0
                   OR get_byte(p, i + 7) * 256 + get_byte(p, i + 8) = 0 THEN
                    RETURN false;
                END IF;
                frame := true;
            ELSIF m = 218 THEN
                RETURN frame AND position(decode('ffd9', 'hex') IN substr(p, i + 3 + len)) > 0;
            END IF;
            i := i + 2 + len;
        END IF;
    END LOOP;
END
$f$;
)sql";

// The server's save, made by the trust migration and made again when its body changes. A
// definer's function finds only our own tables, whatever the caller's search_path; replacing
// it keeps its owner and grants but not its settings, so the path is set again.
constexpr std::string_view kSaveFunction = R"sql(
CREATE OR REPLACE FUNCTION tawqi_save_signature(
    p_account BIGINT, p_kind INTEGER, p_agent BIGINT, p_data BYTEA, p_app INTEGER,
    p_save_id TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_clerk RECORD;
    v_number TEXT;
    v_limit_text TEXT;
    v_limit NUMERIC;
    v_size BIGINT;
    v_kb BIGINT;
    v_version BIGINT;
BEGIN
    -- The session's own login, never an argument: a clerk can store only as themselves.
    SELECT Us_Id, Us_AcNum, Us_Enabled INTO v_clerk FROM ORV_User WHERE Us_Login = session_user;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'the session''s role is not a clerk of this bank' USING ERRCODE = 'TQ001';
    END IF;
    IF v_clerk.Us_Enabled <> 1 THEN
        RAISE EXCEPTION 'the clerk is disabled' USING ERRCODE = 'TQ002';
    END IF;
    IF p_account IS NULL OR p_kind IS NULL OR p_kind < 1 OR p_agent IS NULL OR p_agent < 0
       OR p_data IS NULL OR p_app IS NULL
       OR (p_save_id IS NOT NULL AND p_save_id !~ '^[0-9a-f]{32}$') THEN
        RAISE EXCEPTION 'a bad argument' USING ERRCODE = 'TQ008';
    END IF;
    -- A save sent again after its reply was lost: the first one stands.
    IF p_save_id IS NOT NULL THEN
        SELECT Sg_Version INTO v_version FROM ORV_Signature WHERE Sg_SaveId = p_save_id;
        IF FOUND THEN
            RETURN v_version;
        END IF;
    END IF;
    SELECT Ma_AcNum INTO v_number FROM ORV_Master WHERE Ma_Id = p_account;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'no such account' USING ERRCODE = 'TQ003';
    END IF;
    IF v_clerk.Us_AcNum <> '' AND v_number = v_clerk.Us_AcNum THEN
        RAISE EXCEPTION 'the clerk''s own account' USING ERRCODE = 'TQ004';
    END IF;
    IF p_agent <> 0 AND NOT EXISTS (SELECT 1 FROM ORV_Agent WHERE Ag_Id = p_agent
                                    AND Ag_MaId = p_account AND Ag_Enabled = 1) THEN
        RAISE EXCEPTION 'not an agent of the account' USING ERRCODE = 'TQ005';
    END IF;
    IF NOT tawqi_is_jpeg(p_data) THEN
        RAISE EXCEPTION 'not a JPEG' USING ERRCODE = 'TQ006';
    END IF;
    -- The limit as the program reads it (a number at the start, at least 30, whole
    -- kilobytes), and the size in kilobytes with a half to the even one.
    SELECT Sv_Value INTO v_limit_text FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize';
    v_limit := floor(greatest(COALESCE(substring(v_limit_text
        FROM '^[ \t\n]*([+-]?([0-9]+[.]?[0-9]*|[.][0-9]+))')::NUMERIC, 0), 30));
    v_size := length(p_data);
    v_kb := v_size / 1024;
    IF v_size % 1024 > 512 OR (v_size % 1024 = 512 AND v_kb % 2 = 1) THEN
        v_kb := v_kb + 1;
    END IF;
    IF v_kb > v_limit THEN
        RAISE EXCEPTION 'over the size limit of % KB', v_limit USING ERRCODE = 'TQ007';
    END IF;
    INSERT INTO ORV_SignatureHead AS h (Sh_MaId, Sh_AgId, Sh_Kind, Sh_Version)
        VALUES (p_account, p_agent, p_kind, 0)
        ON CONFLICT (Sh_MaId, Sh_AgId, Sh_Kind) DO UPDATE SET Sh_Version = h.Sh_Version;
    -- The newest version straight from the end of the index: max() in the function's kept
    -- plan would read every version of the person.
    SELECT COALESCE((SELECT Sg_Version FROM ORV_Signature
                     WHERE Sg_MaId = p_account AND Sg_AgId = p_agent AND Sg_Kind = p_kind
                     ORDER BY Sg_Version DESC LIMIT 1), 0) + 1 INTO v_version;
    -- The time is taken after the queue, so that times run in the order of the versions.
    INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size,
                               Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt, Sg_SaveId)
        VALUES (p_account, p_agent, p_kind, v_version, p_data, v_size,
                encode(sha256(p_data), 'hex'), v_clerk.Us_Id, p_app,
                to_char(clock_timestamp() AT TIME ZONE 'UTC',
                        'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
                p_save_id);
    UPDATE ORV_SignatureHead SET Sh_Version = v_version
        WHERE Sh_MaId = p_account AND Sh_AgId = p_agent AND Sh_Kind = p_kind;
    RETURN v_version;
END
$f$;
REVOKE ALL ON FUNCTION tawqi_save_signature(BIGINT, INTEGER, BIGINT, BYTEA, INTEGER, TEXT)
    FROM PUBLIC;
DO $d$
BEGIN
    EXECUTE format('ALTER FUNCTION tawqi_save_signature(BIGINT, INTEGER, BIGINT, BYTEA, '
                   'INTEGER, TEXT) SET search_path = %I, pg_temp', current_schema());
END
$d$;
)sql";

// After the save function: who may call what.
constexpr std::string_view kTrustGrants = R"sql(
DO $d$
DECLARE
    r RECORD;
BEGIN
    -- A definer's function finds only our own tables, whatever the caller's search_path.
    EXECUTE format('ALTER FUNCTION tawqi_is_jpeg(BYTEA) SET search_path = %I, pg_temp',
                   current_schema());
    -- The group is the server's, shared by every database of the bank on it.
    BEGIN
        CREATE ROLE tawqi_clerks NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN
        NULL;
    END;
    -- Whatever any role held on our tables, the old workstations' role too, is taken back.
    FOR r IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a
             WHERE c.relnamespace = current_schema()::regnamespace AND a.grantee <> 0
               AND a.grantee <> c.relowner LOOP
        EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM %s', current_schema(),
                       r.grantee::regrole);
    END LOOP;
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM PUBLIC', current_schema());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tawqi_clerks', current_database());
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO tawqi_clerks', current_schema());
END
$d$;
GRANT SELECT ON tawqi_schema, ORV_SystemValue, ORV_Bank, ORV_Branch, ORV_AccountType,
    ORV_CustType, ORV_CustClass, ORV_Currency, ORV_V_Master, ORV_Agent, ORV_Tesra_OldNum,
    ORV_Signature TO tawqi_clerks;
GRANT SELECT (Us_Id, Us_Login, Us_Name, Us_AcNum, Us_Branch, Us_Enabled) ON ORV_User
    TO tawqi_clerks;
GRANT EXECUTE ON FUNCTION tawqi_save_signature(BIGINT, INTEGER, BIGINT, BYTEA, INTEGER, TEXT)
    TO tawqi_clerks;
)sql";

// ---- 5: every save's outcome is known, and no session holds a person's saves -------------

constexpr std::string_view kOncePostgres = R"sql(
-- Every save's id, claimed by the save as its first write and by the probe a desk sends after
-- a lost reply. Whichever claims it first decides: a save whose id a probe took never stores,
-- and a probe that finds the save's claim waits for that save to end and reads its outcome.
-- An id is bound to the clerk and the person it was made for.
CREATE TABLE ORV_SaveClaim (
    Sc_SaveId TEXT PRIMARY KEY,
    Sc_UserId BIGINT NOT NULL,
    Sc_MaId BIGINT NOT NULL,
    Sc_AgId BIGINT NOT NULL,
    Sc_Kind INTEGER NOT NULL,
    -- Taken by a probe: the save of this id is not stored, and never will be.
    Sc_Fenced BOOLEAN NOT NULL
);
INSERT INTO ORV_SaveClaim (Sc_SaveId, Sc_UserId, Sc_MaId, Sc_AgId, Sc_Kind, Sc_Fenced)
    SELECT Sg_SaveId, Sg_UserId, Sg_MaId, Sg_AgId, Sg_Kind, false FROM ORV_Signature
    WHERE Sg_SaveId IS NOT NULL;

-- The save's work. It runs only as the one statement of tawqi_save_signature_and_commit
-- between its two commits: a session that held a transaction open around it would hold the
-- queue of the person's saves, and so every other desk's save of that person.
CREATE OR REPLACE FUNCTION tawqi_save_signature(
    p_account BIGINT, p_kind INTEGER, p_agent BIGINT, p_data BYTEA, p_app INTEGER,
    p_save_id TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_context TEXT;
    v_clerk RECORD;
    v_claim RECORD;
    v_number TEXT;
    v_limit_text TEXT;
    v_limit NUMERIC;
    v_size BIGINT;
    v_kb BIGINT;
    v_version BIGINT;
BEGIN
    -- Called by the procedure itself, at the top of the session's statement: nothing of the
    -- caller's can come between this function and the commit after it.
    GET DIAGNOSTICS v_context = PG_CONTEXT;
    IF v_context !~ ('^[^\n]*\nPL/pgSQL function tawqi_save_signature_and_commit\('
                     'bigint,integer,bigint,bytea,integer,text,bigint\) line 4 at assignment$')
    THEN
        RAISE EXCEPTION 'a signature is saved by CALL tawqi_save_signature_and_commit'
            USING ERRCODE = 'TQ011';
    END IF;
    -- The session's own login, never an argument: a clerk can store only as themselves.
    SELECT Us_Id, Us_AcNum, Us_Enabled INTO v_clerk FROM ORV_User WHERE Us_Login = session_user;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'the session''s role is not a clerk of this bank' USING ERRCODE = 'TQ001';
    END IF;
    IF v_clerk.Us_Enabled <> 1 THEN
        RAISE EXCEPTION 'the clerk is disabled' USING ERRCODE = 'TQ002';
    END IF;
    IF p_account IS NULL OR p_kind IS NULL OR p_kind < 1 OR p_agent IS NULL OR p_agent < 0
       OR p_data IS NULL OR p_app IS NULL
       OR (p_save_id IS NOT NULL AND p_save_id !~ '^[0-9a-f]{32}$') THEN
        RAISE EXCEPTION 'a bad argument' USING ERRCODE = 'TQ008';
    END IF;
    -- The claim, the first write: a probe of the same id waits for this save to end.
    IF p_save_id IS NOT NULL THEN
        INSERT INTO ORV_SaveClaim (Sc_SaveId, Sc_UserId, Sc_MaId, Sc_AgId, Sc_Kind, Sc_Fenced)
            VALUES (p_save_id, v_clerk.Us_Id, p_account, p_agent, p_kind, false)
            ON CONFLICT (Sc_SaveId) DO NOTHING;
        IF NOT FOUND THEN
            SELECT * INTO v_claim FROM ORV_SaveClaim WHERE Sc_SaveId = p_save_id;
            IF v_claim.Sc_UserId <> v_clerk.Us_Id OR v_claim.Sc_MaId <> p_account
               OR v_claim.Sc_AgId <> p_agent OR v_claim.Sc_Kind <> p_kind THEN
                RAISE EXCEPTION 'the save id is another save''s' USING ERRCODE = 'TQ010';
            END IF;
            IF v_claim.Sc_Fenced THEN
                RAISE EXCEPTION 'this save was given up after its reply was lost'
                    USING ERRCODE = 'TQ009';
            END IF;
            -- Sent again after its reply was lost: the first one stands.
            SELECT Sg_Version INTO v_version FROM ORV_Signature WHERE Sg_SaveId = p_save_id;
            RETURN v_version;
        END IF;
    END IF;
    SELECT Ma_AcNum INTO v_number FROM ORV_Master WHERE Ma_Id = p_account;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'no such account' USING ERRCODE = 'TQ003';
    END IF;
    IF v_clerk.Us_AcNum <> '' AND v_number = v_clerk.Us_AcNum THEN
        RAISE EXCEPTION 'the clerk''s own account' USING ERRCODE = 'TQ004';
    END IF;
    IF p_agent <> 0 AND NOT EXISTS (SELECT 1 FROM ORV_Agent WHERE Ag_Id = p_agent
                                    AND Ag_MaId = p_account AND Ag_Enabled = 1) THEN
        RAISE EXCEPTION 'not an agent of the account' USING ERRCODE = 'TQ005';
    END IF;
    IF NOT tawqi_is_jpeg(p_data) THEN
        RAISE EXCEPTION 'not a JPEG' USING ERRCODE = 'TQ006';
    END IF;
    -- The limit as the program reads it (a number at the start, at least 30, whole
    -- kilobytes), and the size in kilobytes with a half to the even one.
    SELECT Sv_Value INTO v_limit_text FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize';
    v_limit := floor(greatest(COALESCE(substring(v_limit_text
        FROM '^[ \t\n]*([+-]?([0-9]+[.]?[0-9]*|[.][0-9]+))')::NUMERIC, 0), 30));
    v_size := length(p_data);
    v_kb := v_size / 1024;
    IF v_size % 1024 > 512 OR (v_size % 1024 = 512 AND v_kb % 2 = 1) THEN
        v_kb := v_kb + 1;
    END IF;
    IF v_kb > v_limit THEN
        RAISE EXCEPTION 'over the size limit of % KB', v_limit USING ERRCODE = 'TQ007';
    END IF;
    -- The person's queue: held from here to the procedure's commit, which follows at once.
    INSERT INTO ORV_SignatureHead AS h (Sh_MaId, Sh_AgId, Sh_Kind, Sh_Version)
        VALUES (p_account, p_agent, p_kind, 0)
        ON CONFLICT (Sh_MaId, Sh_AgId, Sh_Kind) DO UPDATE SET Sh_Version = h.Sh_Version;
    -- The newest version straight from the end of the index: max() in the function's kept
    -- plan would read every version of the person.
    SELECT COALESCE((SELECT Sg_Version FROM ORV_Signature
                     WHERE Sg_MaId = p_account AND Sg_AgId = p_agent AND Sg_Kind = p_kind
                     ORDER BY Sg_Version DESC LIMIT 1), 0) + 1 INTO v_version;
    -- The time is taken after the queue, so that times run in the order of the versions.
    INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size,
                               Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt, Sg_SaveId)
        VALUES (p_account, p_agent, p_kind, v_version, p_data, v_size,
                encode(sha256(p_data), 'hex'), v_clerk.Us_Id, p_app,
                to_char(clock_timestamp() AT TIME ZONE 'UTC',
                        'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
                p_save_id);
    UPDATE ORV_SignatureHead SET Sh_Version = v_version
        WHERE Sh_MaId = p_account AND Sh_AgId = p_agent AND Sh_Kind = p_kind;
    RETURN v_version;
END
$f$;
DO $d$
BEGIN
    EXECUTE format('ALTER FUNCTION tawqi_save_signature(BIGINT, INTEGER, BIGINT, BYTEA, '
                   'INTEGER, TEXT) SET search_path = %I, pg_temp', current_schema());
    -- The save as desks call it: refused inside a transaction the caller holds open (its
    -- first commit), and the person's queue given up by its second, before it returns. It
    -- runs as the caller (a procedure that commits cannot be a definer's); the work is the
    -- definer's function, named with its schema so that no search_path finds another.
    EXECUTE format($p$
CREATE PROCEDURE tawqi_save_signature_and_commit(
    p_account BIGINT, p_kind INTEGER, p_agent BIGINT, p_data BYTEA, p_app INTEGER,
    p_save_id TEXT, INOUT p_version BIGINT DEFAULT NULL)
LANGUAGE plpgsql AS $b$
BEGIN
    COMMIT;
    p_version := %I.tawqi_save_signature(p_account, p_kind, p_agent, p_data, p_app, p_save_id);
    COMMIT;
END
$b$$p$, current_schema());
END
$d$;

-- After a lost reply: the save's outcome, waiting while the save is still running. NULL when
-- it is not stored; the id is then taken, so that the save can never store later.
CREATE FUNCTION tawqi_save_outcome(p_save_id TEXT, p_account BIGINT, p_kind INTEGER,
                                   p_agent BIGINT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_clerk BIGINT;
    v_claim RECORD;
    v_version BIGINT;
BEGIN
    SELECT Us_Id INTO v_clerk FROM ORV_User WHERE Us_Login = session_user;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'the session''s role is not a clerk of this bank' USING ERRCODE = 'TQ001';
    END IF;
    IF p_save_id IS NULL OR p_save_id !~ '^[0-9a-f]{32}$' OR p_account IS NULL
       OR p_kind IS NULL OR p_agent IS NULL THEN
        RAISE EXCEPTION 'a bad argument' USING ERRCODE = 'TQ008';
    END IF;
    INSERT INTO ORV_SaveClaim (Sc_SaveId, Sc_UserId, Sc_MaId, Sc_AgId, Sc_Kind, Sc_Fenced)
        VALUES (p_save_id, v_clerk, p_account, p_agent, p_kind, true)
        ON CONFLICT (Sc_SaveId) DO NOTHING;
    IF FOUND THEN
        RETURN NULL;
    END IF;
    SELECT * INTO v_claim FROM ORV_SaveClaim WHERE Sc_SaveId = p_save_id;
    IF v_claim.Sc_UserId <> v_clerk OR v_claim.Sc_MaId <> p_account
       OR v_claim.Sc_AgId <> p_agent OR v_claim.Sc_Kind <> p_kind THEN
        RAISE EXCEPTION 'the save id is another save''s' USING ERRCODE = 'TQ010';
    END IF;
    SELECT Sg_Version INTO v_version FROM ORV_Signature WHERE Sg_SaveId = p_save_id;
    RETURN v_version;
END
$f$;
DO $d$
BEGIN
    EXECUTE format('ALTER FUNCTION tawqi_save_outcome(TEXT, BIGINT, INTEGER, BIGINT) '
                   'SET search_path = %I, pg_temp', current_schema());
END
$d$;
REVOKE ALL ON FUNCTION tawqi_save_outcome(TEXT, BIGINT, INTEGER, BIGINT) FROM PUBLIC;
REVOKE ALL ON PROCEDURE tawqi_save_signature_and_commit(BIGINT, INTEGER, BIGINT, BYTEA, INTEGER,
    TEXT, BIGINT) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tawqi_save_outcome(TEXT, BIGINT, INTEGER, BIGINT) TO tawqi_clerks;
GRANT EXECUTE ON PROCEDURE tawqi_save_signature_and_commit(BIGINT, INTEGER, BIGINT, BYTEA,
    INTEGER, TEXT, BIGINT) TO tawqi_clerks;
)sql";

}  // namespace

const Migration kMigrations[] = {
    // ---- 1: the first schema ---------------------------------------------------------------
    {R"sql(
CREATE TABLE ORV_AccountType (
    At_Code INTEGER PRIMARY KEY,
    At_Name TEXT NOT NULL
);
CREATE TABLE ORV_CustType (
    Ct_Code INTEGER PRIMARY KEY,
    Ct_Name TEXT NOT NULL
);
CREATE TABLE ORV_CustClass (
    Cc_Code INTEGER PRIMARY KEY,
    Cc_Name TEXT NOT NULL
);
-- Column 2 is the name shown to the operator.
CREATE TABLE ORV_Currency (
    Cy_Code INTEGER PRIMARY KEY,
    Cy_Short TEXT NOT NULL,
    Cy_Name TEXT NOT NULL,
    Cy_IsDefault INTEGER NOT NULL DEFAULT 0 CHECK (Cy_IsDefault IN (0, 1))
);
CREATE TABLE ORV_SystemValue (
    Sv_Name TEXT PRIMARY KEY,
    Sv_Value TEXT NOT NULL
);
-- The bank this installation serves: one row.
CREATE TABLE ORV_Bank (
    Bk_Id INTEGER PRIMARY KEY,
    Bk_Name TEXT NOT NULL
);
CREATE TABLE ORV_Branch (
    Br_Id INTEGER PRIMARY KEY,
    Br_Name TEXT NOT NULL
);
CREATE TABLE ORV_User (
    Us_Id {id},
    Us_Login TEXT NOT NULL UNIQUE,
    Us_Name TEXT NOT NULL,
    Us_AcNum TEXT NOT NULL DEFAULT '',
    Us_Branch INTEGER NOT NULL REFERENCES ORV_Branch (Br_Id),
    Us_PassHash TEXT NOT NULL,
    Us_Enabled INTEGER NOT NULL DEFAULT 1 CHECK (Us_Enabled IN (0, 1)),
    Us_CreatedAt TEXT NOT NULL
);
CREATE TABLE ORV_Master (
    Ma_Id {id},
    Ma_AcNum TEXT NOT NULL,
    Ma_Ccy INTEGER NOT NULL REFERENCES ORV_Currency (Cy_Code),
    Ma_Name TEXT NOT NULL,
    Ma_AcType INTEGER NOT NULL REFERENCES ORV_AccountType (At_Code),
    Ma_CustType INTEGER NOT NULL REFERENCES ORV_CustType (Ct_Code),
    Ma_CustClass INTEGER NOT NULL REFERENCES ORV_CustClass (Cc_Code),
    Ma_Branch INTEGER NOT NULL REFERENCES ORV_Branch (Br_Id),
    Ma_OpenDate TEXT,
    Ma_CloseDate TEXT,
    Ma_Status INTEGER NOT NULL DEFAULT 1,
    Ma_NameLatin TEXT,
    Ma_MotherName TEXT,
    Ma_BirthDate TEXT,
    Ma_BirthPlace TEXT,
    Ma_Nationality TEXT,
    Ma_IdType INTEGER,
    Ma_IdNumber TEXT,
    Ma_IdIssueDate TEXT,
    Ma_IdIssuePlace TEXT,
    Ma_Gender TEXT,
    Ma_Profession TEXT,
    Ma_Employer TEXT,
    Ma_Address TEXT,
    Ma_City TEXT,
    Ma_District TEXT,
    Ma_Street TEXT,
    Ma_Building TEXT,
    Ma_PoBox TEXT,
    Ma_Phone TEXT,
    Ma_Mobile TEXT,
    Ma_Email TEXT,
    Ma_Balance DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_AvailBalance DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_BlockedAmount DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_LastTxDate TEXT,
    Ma_OverdraftLimit DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_InterestRate DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_Officer TEXT,
    Ma_RiskLevel INTEGER NOT NULL DEFAULT 1,
    Ma_Statement INTEGER NOT NULL DEFAULT 1,
    Ma_Language TEXT NOT NULL DEFAULT 'ar',
    Ma_Notes TEXT,
    Ma_ModifiedAt TEXT,
    -- 1: the holder's name is not shown to the operator.
    Ma_HideName INTEGER NOT NULL DEFAULT 0,
    UNIQUE (Ma_AcNum, Ma_Ccy)
);
-- The account master as the program reads it: column positions are part of the contract
-- (0 id, 1 number, 2 currency, 3 name, 4..6 codes, 44 the hidden-name flag).
CREATE VIEW ORV_V_Master AS SELECT
    Ma_Id, Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, Ma_CustClass, Ma_Branch,
    Ma_OpenDate, Ma_CloseDate, Ma_Status, Ma_NameLatin, Ma_MotherName, Ma_BirthDate,
    Ma_BirthPlace, Ma_Nationality, Ma_IdType, Ma_IdNumber, Ma_IdIssueDate, Ma_IdIssuePlace,
    Ma_Gender, Ma_Profession, Ma_Employer, Ma_Address, Ma_City, Ma_District, Ma_Street,
    Ma_Building, Ma_PoBox, Ma_Phone, Ma_Mobile, Ma_Email, Ma_Balance, Ma_AvailBalance,
    Ma_BlockedAmount, Ma_LastTxDate, Ma_OverdraftLimit, Ma_InterestRate, Ma_Officer,
    Ma_RiskLevel, Ma_Statement, Ma_Language, Ma_Notes, Ma_ModifiedAt, Ma_HideName
FROM ORV_Master;
-- Column 0 the agent's id, column 4 the name.
CREATE TABLE ORV_Agent (
    Ag_Id {id},
    Ag_MaId BIGINT NOT NULL REFERENCES ORV_Master (Ma_Id),
    Ag_Relation TEXT NOT NULL DEFAULT '',
    Ag_IdNumber TEXT NOT NULL DEFAULT '',
    Ag_Name TEXT NOT NULL,
    Ag_Phone TEXT,
    Ag_ValidUntil TEXT,
    Ag_Enabled INTEGER NOT NULL DEFAULT 1 CHECK (Ag_Enabled IN (0, 1))
);
CREATE INDEX ORV_Agent_MaId ON ORV_Agent (Ag_MaId, Ag_Id);
-- Column 1 is the current number of the old one.
CREATE TABLE ORV_Tesra_OldNum (
    OldNum BIGINT PRIMARY KEY,
    NewNum TEXT NOT NULL,
    On_Branch INTEGER,
    On_MovedAt TEXT
);
-- Every stored version of a picture; the newest version is the one on file. Agent 0 is the
-- holder (so no foreign key on it: the bank object checks it against ORV_Agent).
CREATE TABLE ORV_Signature (
    Sg_Id {id},
    Sg_MaId BIGINT NOT NULL REFERENCES ORV_Master (Ma_Id),
    Sg_AgId BIGINT NOT NULL DEFAULT 0,
    Sg_Kind INTEGER NOT NULL,
    Sg_Version INTEGER NOT NULL,
    Sg_Data {blob} NOT NULL,
    Sg_Size INTEGER NOT NULL,
    Sg_Sha256 TEXT NOT NULL,
    Sg_UserId BIGINT NOT NULL REFERENCES ORV_User (Us_Id),
    Sg_AppId INTEGER NOT NULL,
    Sg_StoredAt TEXT NOT NULL,
    UNIQUE (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version)
);
)sql", {}, {}},
    // ---- 2: the server holds the trust ------------------------------------------------------
    {kTrustBoth, {kTrustPostgres, kSaveFunction, kTrustGrants}, kTrustSqlite},
    // ---- 3: the core banking system's feed -------------------------------------------------
    // Accounts and agents come from the core system's exports. An agent is known there by a
    // key of its own within its account; a row missing from a full export is never deleted
    // (its signatures stay) but marked with the time of the first import that missed it, and
    // an agent so marked is withdrawn (Ag_Enabled 0).
    {R"sql(
ALTER TABLE ORV_Agent ADD COLUMN Ag_Key TEXT;
CREATE UNIQUE INDEX ORV_Agent_Key ON ORV_Agent (Ag_MaId, Ag_Key);
ALTER TABLE ORV_Agent ADD COLUMN Ag_MissingSince TEXT;
ALTER TABLE ORV_Master ADD COLUMN Ma_MissingSince TEXT;
)sql", {}, {}},
    // ---- 4: the server's save finds a person's newest version in the index ----------------
    {{}, {kSaveFunction}, {}},
    // ---- 5: every save's outcome is known, and no session holds a person's saves ---------
    {{}, {kOncePostgres}, {}},
};

const int kMigrationCount = static_cast<int>(std::size(kMigrations));

}  // namespace tawqi::bank::sql::detail
