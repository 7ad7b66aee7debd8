-- SPDX-License-Identifier: Apache-2.0
-- Version 6: every save's outcome is known, and no session holds a person's saves. The save
-- becomes a procedure that commits before and after its work; the function doing the work runs
-- only there, and claims the save's id first, as the probe after a lost reply does.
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
    v_limit BIGINT;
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
    -- The limit as the program reads it (tawqi_sign_size_kb), and the size in kilobytes with a
    -- half to the even one.
    SELECT Sv_Value INTO v_limit_text FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize';
    v_limit := tawqi_sign_size_kb(v_limit_text);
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
