-- SPDX-License-Identifier: Apache-2.0
-- The server's save, made by the trust migration and made again when its body changes. A
-- definer's function finds only our own tables, whatever the caller's search_path; replacing
-- it keeps its owner and grants but not its settings, so the path is set again.
CREATE OR REPLACE FUNCTION tawqi_save_signature(
    p_account BIGINT, p_kind INTEGER, p_agent BIGINT, p_data BYTEA, p_app INTEGER,
    p_save_id TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_clerk RECORD;
    v_number TEXT;
    v_limit_text TEXT;
    v_limit BIGINT;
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
