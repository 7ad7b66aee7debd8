-- SPDX-License-Identifier: Apache-2.0
-- 9, on a server: four eyes held by the server. Checkers are the members of the group
-- tawqi_checkers (the server's, as tawqi_clerks). Every stored version gets its first step from
-- a trigger that runs as the tables' owner, whoever inserts it; a decision is taken only by
-- tawqi_decide. Clerks read the steps only through the state view and the functions here.
-- Refusals carry SQLSTATEs of class TQ, which the bank object reads.
DO $d$
BEGIN
    BEGIN
        CREATE ROLE tawqi_checkers NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN
        NULL;
    END;
END
$d$;

CREATE FUNCTION tawqi_refuse_step_change() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    RAISE EXCEPTION 'the steps of a stored signature are never changed or deleted'
        USING ERRCODE = 'TQ101';
END
$f$;
CREATE TRIGGER ORV_SignatureStep_AppendOnly BEFORE UPDATE OR DELETE ON ORV_SignatureStep
    FOR EACH ROW EXECUTE FUNCTION tawqi_refuse_step_change();
CREATE TRIGGER ORV_SignatureStep_NoTruncate BEFORE TRUNCATE ON ORV_SignatureStep
    FOR EACH STATEMENT EXECUTE FUNCTION tawqi_refuse_step_change();
CREATE TRIGGER ORV_StepsSince_AppendOnly BEFORE UPDATE OR DELETE ON ORV_StepsSince
    FOR EACH ROW EXECUTE FUNCTION tawqi_refuse_step_change();
CREATE TRIGGER ORV_StepsSince_NoTruncate BEFORE TRUNCATE ON ORV_StepsSince
    FOR EACH STATEMENT EXECUTE FUNCTION tawqi_refuse_step_change();

-- Sys_FourEyes as the desks read it: anything but 1 or 2 is off.
CREATE FUNCTION tawqi_four_eyes() RETURNS INTEGER LANGUAGE sql STABLE AS $f$
    SELECT COALESCE((SELECT CASE btrim(Sv_Value) WHEN '1' THEN 1 WHEN '2' THEN 2 ELSE 0 END
                     FROM ORV_SystemValue WHERE Sv_Name = 'Sys_FourEyes'), 0)
$f$;

-- The session as a step records it.
CREATE FUNCTION tawqi_now() RETURNS TEXT LANGUAGE sql VOLATILE AS $f$
    SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$f$;
CREATE FUNCTION tawqi_client_address() RETURNS TEXT LANGUAGE sql STABLE AS $f$
    SELECT COALESCE(host(inet_client_addr()), '[local]')
$f$;

-- A new version's first step, in the insert's own statement: a pending one of the person is
-- withdrawn by its maker's new version (by any new version with four eyes off), and refused to
-- anyone else.
CREATE FUNCTION tawqi_signature_first_step() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
AS $f$
DECLARE
    v_mode INTEGER := tawqi_four_eyes();
    v_who BIGINT;
    v_pending RECORD;
    v_state TEXT := 'saved';
BEGIN
    SELECT Us_Id INTO v_who FROM ORV_User WHERE Us_Login = session_user;
    IF NOT FOUND THEN
        v_who := NEW.Sg_UserId;
    END IF;
    FOR v_pending IN SELECT Sg_Id, Sg_UserId, Sg_Sha256 FROM ORV_V_SignatureState
                     WHERE Sg_MaId = NEW.Sg_MaId AND Sg_AgId = NEW.Sg_AgId
                       AND Sg_Kind = NEW.Sg_Kind AND Sg_Id <> NEW.Sg_Id AND Sg_State = 'made' LOOP
        IF v_mode <> 0 AND v_pending.Sg_UserId <> NEW.Sg_UserId THEN
            RAISE EXCEPTION 'a specimen of this person awaits approval' USING ERRCODE = 'TQ020';
        END IF;
        INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Address,
                                       St_Session, St_Workstation, St_Sha256, St_Reason)
            VALUES (v_pending.Sg_Id, 'withdrawn', v_who, tawqi_now(), tawqi_client_address(),
                    session_user, current_setting('application_name'), v_pending.Sg_Sha256,
                    'version ' || NEW.Sg_Version);
    END LOOP;
    IF v_mode = 2 OR (v_mode = 1 AND EXISTS (
            SELECT 1 FROM ORV_V_SignatureState WHERE Sg_MaId = NEW.Sg_MaId
            AND Sg_AgId = NEW.Sg_AgId AND Sg_Kind = NEW.Sg_Kind AND Sg_Id <> NEW.Sg_Id
            AND Sg_State IN ('saved', 'approved'))) THEN
        v_state := 'made';
    END IF;
    INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Address, St_Session,
                                   St_Workstation, St_Sha256)
        VALUES (NEW.Sg_Id, v_state, v_who, tawqi_now(), tawqi_client_address(), session_user,
                current_setting('application_name'), NEW.Sg_Sha256);
    -- The desk tells its clerk, without a round trip of its own.
    IF v_state = 'made' THEN
        RAISE NOTICE 'the specimen awaits a second officer' USING ERRCODE = 'TQ030';
    END IF;
    RETURN NULL;
END
$f$;
CREATE TRIGGER ORV_Signature_FirstStep AFTER INSERT ON ORV_Signature
    FOR EACH ROW EXECUTE FUNCTION tawqi_signature_first_step();

-- The signed-in clerk: a checker of this bank, enabled, or an error of its own.
CREATE FUNCTION tawqi_checker() RETURNS ORV_User LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User;
BEGIN
    SELECT * INTO v_clerk FROM ORV_User WHERE Us_Login = session_user;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'the session''s role is not a clerk of this bank' USING ERRCODE = 'TQ001';
    END IF;
    IF v_clerk.Us_Enabled <> 1 THEN
        RAISE EXCEPTION 'the clerk is disabled' USING ERRCODE = 'TQ002';
    END IF;
    IF NOT pg_has_role(session_user, 'tawqi_checkers', 'MEMBER') THEN
        RAISE EXCEPTION 'the clerk is not a checker' USING ERRCODE = 'TQ022';
    END IF;
    RETURN v_clerk;
END
$f$;

CREATE FUNCTION tawqi_is_checker() RETURNS BOOLEAN LANGUAGE sql STABLE SECURITY DEFINER AS $f$
    SELECT EXISTS (SELECT 1 FROM ORV_User WHERE Us_Login = session_user AND Us_Enabled = 1)
        AND pg_has_role(session_user, 'tawqi_checkers', 'MEMBER')
$f$;

-- Approves or rejects the pending version whose "made" step is p_step, on the picture whose
-- SHA-256 the checker was shown. Checkers decide for the accounts of their own branch.
CREATE FUNCTION tawqi_decide(p_step BIGINT, p_approve BOOLEAN, p_sha TEXT, p_reason TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User := tawqi_checker();
    v_made RECORD;
    v_last TEXT;
    v_step BIGINT;
    v_reason TEXT := btrim(COALESCE(p_reason, ''));
BEGIN
    IF p_step IS NULL OR p_approve IS NULL OR p_sha IS NULL THEN
        RAISE EXCEPTION 'a bad argument' USING ERRCODE = 'TQ008';
    END IF;
    IF tawqi_four_eyes() = 0 THEN
        RAISE EXCEPTION 'four eyes are off' USING ERRCODE = 'TQ021';
    END IF;
    SELECT t.St_SgId, t.St_Step, s.Sg_MaId, s.Sg_AgId, s.Sg_Kind, s.Sg_UserId, s.Sg_Sha256,
           s.Sg_Version, m.Ma_Branch INTO v_made
        FROM ORV_SignatureStep t JOIN ORV_Signature s ON s.Sg_Id = t.St_SgId
        JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId WHERE t.St_Id = p_step;
    IF NOT FOUND OR v_made.St_Step <> 'made' THEN
        RAISE EXCEPTION 'no such pending specimen' USING ERRCODE = 'TQ008';
    END IF;
    IF v_made.Ma_Branch <> v_clerk.Us_Branch THEN
        RAISE EXCEPTION 'the account is of another branch' USING ERRCODE = 'TQ023';
    END IF;
    -- The person's queue, as the save takes it: a decision and a save of one person run one
    -- after the other.
    INSERT INTO ORV_SignatureHead AS h (Sh_MaId, Sh_AgId, Sh_Kind, Sh_Version)
        VALUES (v_made.Sg_MaId, v_made.Sg_AgId, v_made.Sg_Kind, 0)
        ON CONFLICT (Sh_MaId, Sh_AgId, Sh_Kind) DO UPDATE SET Sh_Version = h.Sh_Version;
    SELECT St_Step INTO v_last FROM ORV_SignatureStep WHERE St_SgId = v_made.St_SgId
        ORDER BY St_Id DESC LIMIT 1;
    IF v_last <> 'made' THEN
        RAISE EXCEPTION 'the specimen is already %', v_last USING ERRCODE = 'TQ024';
    END IF;
    IF v_made.Sg_UserId = v_clerk.Us_Id THEN
        RAISE EXCEPTION 'the maker of a specimen does not decide on it' USING ERRCODE = 'TQ025';
    END IF;
    IF NOT p_approve AND v_reason = '' THEN
        RAISE EXCEPTION 'a rejection needs its reason' USING ERRCODE = 'TQ026';
    END IF;
    IF lower(p_sha) <> v_made.Sg_Sha256 THEN
        RAISE EXCEPTION 'the picture decided on is not the pending one' USING ERRCODE = 'TQ027';
    END IF;
    INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Address, St_Session,
                                   St_Workstation, St_Sha256, St_Reason)
        VALUES (v_made.St_SgId, CASE WHEN p_approve THEN 'approved' ELSE 'rejected' END,
                v_clerk.Us_Id, tawqi_now(), tawqi_client_address(), session_user,
                current_setting('application_name'), v_made.Sg_Sha256, v_reason)
        RETURNING St_Id INTO v_step;
    RETURN v_step;
END
$f$;

-- The pending specimens this checker may decide, oldest first (the Review list's columns).
CREATE FUNCTION tawqi_pending_list()
RETURNS TABLE (step_id BIGINT, account_id BIGINT, account_number TEXT, currency INTEGER,
               kind INTEGER, agent_id BIGINT, person TEXT, maker TEXT, made_at TEXT,
               workstation TEXT, address TEXT, sha256 TEXT, version BIGINT, on_file BIGINT)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User := tawqi_checker();
BEGIN
    RETURN QUERY
    SELECT t.St_Id, s.Sg_MaId, m.Ma_AcNum, m.Ma_Ccy, s.Sg_Kind, s.Sg_AgId,
           CASE WHEN s.Sg_AgId = 0 THEN CASE WHEN m.Ma_HideName = 0 THEN m.Ma_Name END
                ELSE a.Ag_Name END,
           u.Us_Login, t.St_At, t.St_Workstation, t.St_Address, s.Sg_Sha256,
           s.Sg_Version::BIGINT,
           COALESCE((SELECT o.Sg_Version FROM ORV_V_SignatureState o WHERE o.Sg_MaId = s.Sg_MaId
                     AND o.Sg_AgId = s.Sg_AgId AND o.Sg_Kind = s.Sg_Kind
                     AND o.Sg_State IN ('saved', 'approved')
                     ORDER BY o.Sg_Version DESC LIMIT 1), 0)::BIGINT
    FROM ORV_V_SignatureState v JOIN ORV_Signature s ON s.Sg_Id = v.Sg_Id
    JOIN ORV_SignatureStep t ON t.St_SgId = s.Sg_Id AND t.St_Step = 'made'
    JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId
    JOIN ORV_User u ON u.Us_Id = s.Sg_UserId
    LEFT JOIN ORV_Agent a ON a.Ag_Id = s.Sg_AgId AND s.Sg_AgId <> 0
    WHERE v.Sg_State = 'made' AND m.Ma_Branch = v_clerk.Us_Branch
      AND s.Sg_UserId <> v_clerk.Us_Id
    ORDER BY t.St_At, t.St_Id;
END
$f$;

-- The pending picture of a "made" step this checker may see.
CREATE FUNCTION tawqi_pending_picture(p_step BIGINT)
RETURNS TABLE (data BYTEA, sha256 TEXT) LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User := tawqi_checker();
BEGIN
    RETURN QUERY
    SELECT s.Sg_Data, s.Sg_Sha256 FROM ORV_SignatureStep t
    JOIN ORV_Signature s ON s.Sg_Id = t.St_SgId JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId
    WHERE t.St_Id = p_step AND t.St_Step = 'made' AND m.Ma_Branch = v_clerk.Us_Branch;
END
$f$;

-- Every version of a person, newest first, with its maker and its last decision.
CREATE FUNCTION tawqi_versions(p_account BIGINT, p_kind INTEGER, p_agent BIGINT)
RETURNS TABLE (version BIGINT, state TEXT, on_file BOOLEAN, maker TEXT, made_at TEXT,
               decider TEXT, decided_at TEXT, reason TEXT)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User := tawqi_checker();
BEGIN
    RETURN QUERY
    SELECT v.Sg_Version::BIGINT, v.Sg_State,
           v.Sg_Version = (SELECT o.Sg_Version FROM ORV_V_SignatureState o
                           WHERE o.Sg_MaId = v.Sg_MaId AND o.Sg_AgId = v.Sg_AgId
                           AND o.Sg_Kind = v.Sg_Kind AND o.Sg_State IN ('saved', 'approved')
                           ORDER BY o.Sg_Version DESC LIMIT 1),
           u.Us_Login, v.Sg_StoredAt, COALESCE(du.Us_Login, ''), COALESCE(d.St_At, ''),
           COALESCE(d.St_Reason, '')
    FROM ORV_V_SignatureState v JOIN ORV_Master m ON m.Ma_Id = v.Sg_MaId
    JOIN ORV_User u ON u.Us_Id = v.Sg_UserId
    LEFT JOIN LATERAL (SELECT * FROM ORV_SignatureStep t WHERE t.St_SgId = v.Sg_Id
                       AND t.St_Step IN ('approved', 'rejected', 'withdrawn')
                       ORDER BY t.St_Id DESC LIMIT 1) d ON true
    LEFT JOIN ORV_User du ON du.Us_Id = d.St_UserId
    WHERE v.Sg_MaId = p_account AND v.Sg_Kind = p_kind AND v.Sg_AgId = p_agent
      AND m.Ma_Branch = v_clerk.Us_Branch
    ORDER BY v.Sg_Version DESC;
END
$f$;

-- One stored version's picture, for a checker of its branch.
CREATE FUNCTION tawqi_version_picture(p_account BIGINT, p_kind INTEGER, p_agent BIGINT,
                                      p_version BIGINT)
RETURNS TABLE (data BYTEA, sha256 TEXT) LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$
DECLARE
    v_clerk ORV_User := tawqi_checker();
BEGIN
    RETURN QUERY
    SELECT s.Sg_Data, s.Sg_Sha256 FROM ORV_Signature s JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId
    WHERE s.Sg_MaId = p_account AND s.Sg_Kind = p_kind AND s.Sg_AgId = p_agent
      AND s.Sg_Version = p_version AND m.Ma_Branch = v_clerk.Us_Branch;
END
$f$;

DO $d$
DECLARE
    f TEXT;
BEGIN
    FOREACH f IN ARRAY ARRAY['tawqi_four_eyes()', 'tawqi_now()', 'tawqi_client_address()',
                             'tawqi_signature_first_step()', 'tawqi_checker()',
                             'tawqi_is_checker()', 'tawqi_decide(BIGINT, BOOLEAN, TEXT, TEXT)',
                             'tawqi_pending_list()', 'tawqi_pending_picture(BIGINT)',
                             'tawqi_versions(BIGINT, INTEGER, BIGINT)',
                             'tawqi_version_picture(BIGINT, INTEGER, BIGINT, BIGINT)'] LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f);
    END LOOP;
END
$d$;
GRANT SELECT ON ORV_V_SignatureState TO tawqi_clerks;
GRANT EXECUTE ON FUNCTION tawqi_is_checker(), tawqi_decide(BIGINT, BOOLEAN, TEXT, TEXT),
    tawqi_pending_list(), tawqi_pending_picture(BIGINT), tawqi_versions(BIGINT, INTEGER, BIGINT),
    tawqi_version_picture(BIGINT, INTEGER, BIGINT, BIGINT) TO tawqi_clerks;
