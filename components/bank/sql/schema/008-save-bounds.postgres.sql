-- SPDX-License-Identifier: Apache-2.0
-- Version 8, on a server: one call of the save costs what a picture within the limit costs, it
-- stores only the kinds and applications the bank knows, and one clerk's saves are bounded per
-- minute, however many sessions they open.

-- A clerk's own queue: every save of the clerk with a limit per minute takes the clerk's row
-- and holds it to its commit, so that the count of the clerk's last minute is never read by two
-- saves at once. No clerk reaches the table, so no clerk's session can hold a row of it.
CREATE TABLE ORV_ClerkQueue (
    Cq_UserId BIGINT PRIMARY KEY
);
-- The clerk's last minute, straight from the index.
CREATE INDEX ORV_Signature_UserStored ON ORV_Signature (Sg_UserId, Sg_StoredAt);

-- Whether `p_number` is one of the whole numbers listed in `p_text` (separated by commas, blanks
-- around them), or of `p_default` when the bank has set no list.
CREATE FUNCTION tawqi_listed(p_number BIGINT, p_text TEXT, p_default TEXT)
RETURNS BOOLEAN LANGUAGE sql IMMUTABLE AS $f$
    SELECT p_number IN (SELECT n::BIGINT
                        FROM unnest(string_to_array(COALESCE(p_text, p_default), ',')) AS t(x),
                             LATERAL btrim(t.x, E' \t') AS n
                        WHERE n ~ '^-?[0-9]{1,18}$')
$f$;

CREATE OR REPLACE FUNCTION tawqi_save_signature(
    p_account BIGINT, p_kind INTEGER, p_agent BIGINT, p_data BYTEA, p_app INTEGER,
    p_save_id TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_context TEXT;
    v_clerk RECORD;
    v_claim RECORD;
    v_claimed BOOLEAN := false;
    v_number TEXT;
    v_limit_text TEXT;
    v_limit BIGINT;
    v_size BIGINT;
    v_kb BIGINT;
    v_version BIGINT;
    v_per_minute BIGINT;
    v_now TIMESTAMP;
    v_recent BIGINT;
BEGIN
    -- Nothing is read of an argument past the size limit, by a kilobyte or more: its marker walk
    -- alone would cost the server minutes and gigabytes. The exact limit follows the walk.
    IF octet_length(p_data) > (tawqi_sign_size_kb((SELECT Sv_Value FROM ORV_SystemValue
                                                   WHERE Sv_Name = 'Sys_SignSize')) + 1) * 1024
    THEN
        RAISE EXCEPTION 'an argument past the size limit' USING ERRCODE = 'TQ012';
    END IF;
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
    -- Only what the bank's desks store: the signature's kind 1 and the desk program's id 17,
    -- unless the bank lists others.
    IF NOT tawqi_listed(p_kind, (SELECT Sv_Value FROM ORV_SystemValue
                                 WHERE Sv_Name = 'Sys_SignKinds'), '1') THEN
        RAISE EXCEPTION 'a kind of signature the bank does not know' USING ERRCODE = 'TQ013';
    END IF;
    IF NOT tawqi_listed(p_app, (SELECT Sv_Value FROM ORV_SystemValue
                                WHERE Sv_Name = 'Sys_AppIds'), '17') THEN
        RAISE EXCEPTION 'an application the bank does not know' USING ERRCODE = 'TQ014';
    END IF;
    -- Saves per clerk per minute: 30 unless the bank says otherwise, none with 0; a value that
    -- is no whole number is the default.
    SELECT CASE WHEN btrim(Sv_Value) ~ '^[0-9]{1,9}$' THEN btrim(Sv_Value)::BIGINT END
        INTO v_per_minute FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SavesPerMinute';
    v_per_minute := COALESCE(v_per_minute, 30);
    -- The clerk's queue, held to the procedure's commit: the clerk's other sessions wait here,
    -- and then count what this one stored. Under a stricter isolation a save stored since this
    -- transaction began makes this a serialization failure, which the desk sends again.
    IF v_per_minute > 0 THEN
        INSERT INTO ORV_ClerkQueue AS q (Cq_UserId) VALUES (v_clerk.Us_Id)
            ON CONFLICT (Cq_UserId) DO UPDATE SET Cq_UserId = q.Cq_UserId;
    END IF;
    IF p_save_id IS NOT NULL THEN
        SELECT * INTO v_claim FROM ORV_SaveClaim WHERE Sc_SaveId = p_save_id;
        v_claimed := FOUND;
    END IF;
    -- A save sent again is answered whatever the count: only a new one is counted, and refused
    -- before it claims its id, so that it can be made again later.
    IF NOT v_claimed AND v_per_minute > 0 THEN
        v_now := clock_timestamp() AT TIME ZONE 'UTC';
        SELECT count(*) INTO v_recent FROM (
            SELECT 1 FROM ORV_Signature WHERE Sg_UserId = v_clerk.Us_Id
                AND Sg_StoredAt > to_char(v_now - INTERVAL '1 minute',
                                          'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
                AND Sg_StoredAt <= to_char(v_now, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
            LIMIT v_per_minute) AS s;
        IF v_recent >= v_per_minute THEN
            RAISE EXCEPTION 'more than % saves of the clerk in a minute', v_per_minute
                USING ERRCODE = 'TQ015';
        END IF;
    END IF;
    -- The claim, the first write of the save: a probe of the same id waits for it to end.
    IF NOT v_claimed AND p_save_id IS NOT NULL THEN
        INSERT INTO ORV_SaveClaim (Sc_SaveId, Sc_UserId, Sc_MaId, Sc_AgId, Sc_Kind, Sc_Fenced)
            VALUES (p_save_id, v_clerk.Us_Id, p_account, p_agent, p_kind, false)
            ON CONFLICT (Sc_SaveId) DO NOTHING;
        IF NOT FOUND THEN
            SELECT * INTO v_claim FROM ORV_SaveClaim WHERE Sc_SaveId = p_save_id;
            v_claimed := true;
        END IF;
    END IF;
    IF v_claimed THEN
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
    EXECUTE format('ALTER FUNCTION tawqi_listed(BIGINT, TEXT, TEXT) SET search_path = %I, '
                   'pg_temp', current_schema());
END
$d$;
REVOKE ALL ON FUNCTION tawqi_listed(BIGINT, TEXT, TEXT) FROM PUBLIC;
